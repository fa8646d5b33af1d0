// The People panel's state and what its controls do: the people list, the face status, the faces
// view (all faces, the unassigned ones, or one person's) with its pages of 60, the scan button,
// naming, ignoring and assigning faces, and the back end's events that keep it current. Each kind
// of request has its own counter, so a reply that a newer request of its kind overtook, or that
// arrives after the panel closed, is dropped. Failures show one message line: the text of the
// action's key, ": " and the error.
import type { EventHandler, Unlisten } from '$lib/backend';
import type { FaceEditReply, FaceRow, FaceStatus, Id, PersonRow } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter, Subscriptions } from '$lib/guards';
import type { Lookup } from '$lib/i18n/catalogue';

export const FACES_PAGE = 60;
export const ROWS_STEP = 30;

export type FacesMode = 'closed' | 'all' | 'unassigned' | 'person';

export type PeopleCommands = Pick<
	Commands,
	'faceStatus' | 'listPeople' | 'startFaceScan' | 'stopFaceScan' | 'listFaces' | 'namePerson' | 'nameFace' | 'ignoreFace' | 'assignFace'
>;

export type Listen = (event: string, handler: EventHandler) => Promise<Unlisten>;

export interface PeopleDeps {
	commands: PeopleCommands;
	translate: Lookup;
	// The browser's prompt: the text entered, or null when cancelled.
	ask: (title: string, value: string) => string | null;
	// The grid's person filter, and setting it (null clears it).
	selectedPersonId: () => Id | null;
	onselect: (personId: Id | null) => void;
	onprogress: (status: FaceStatus) => void;
}

export const INITIAL_STATUS: FaceStatus = {
	available: false,
	running: false,
	processed: 0,
	total: 0,
	detected: 0,
	error: null,
	provider: null,
	waiting: null
};

// ---- what the view shows, as plain functions of the state ----

export interface ScanButton {
	labelKey: 'common.pause' | 'people.findFaces';
	tooltipKey: 'people.enableDetectionHint' | 'people.scanToggleHint' | 'people.setupRequired';
	disabled: boolean;
}

export function scanButton(status: FaceStatus, enabled: boolean): ScanButton {
	const idleAndOff = !enabled && !status.running;
	return {
		labelKey: status.running ? 'common.pause' : 'people.findFaces',
		tooltipKey: idleAndOff ? 'people.enableDetectionHint' : status.available ? 'people.scanToggleHint' : 'people.setupRequired',
		disabled: !status.available || idleAndOff
	};
}

// `list_faces`'s person argument for a mode: null for all faces, 0 for faces without a person.
export function facesPersonArg(mode: FacesMode, person: Id | null): Id | null {
	if (mode === 'unassigned') return 0;
	if (mode === 'person') return person;
	return null;
}

export function facesHeading(mode: FacesMode, person: Id | null, people: readonly PersonRow[], t: Lookup): string {
	if (mode === 'all') return t('people.allFaces');
	if (mode === 'unassigned') return t('people.unassignedFaces');
	const name = people.find((p) => p.id === person)?.name;
	return name ?? t('people.candidateFaces');
}

export interface PersonChoice {
	value: string; // "unassigned" or a person id
	label: string;
}

export const UNASSIGNED = 'unassigned';

// The choices of a face's person: unassigned; the face's own person when it is an unnamed candidate,
// or as a former person when the list no longer has it; then every named person.
export function personChoices(face: Pick<FaceRow, 'person_id'>, people: readonly PersonRow[], t: Lookup): PersonChoice[] {
	const out: PersonChoice[] = [{ value: UNASSIGNED, label: t('people.unassigned') }];
	if (face.person_id !== null) {
		const own = people.find((p) => p.id === face.person_id);
		if (own && own.name === null) out.push({ value: String(own.id), label: t('people.candidateNumber', { id: own.id }) });
		if (!own) out.push({ value: String(face.person_id), label: t('people.formerPerson', { id: face.person_id }) });
	}
	for (const p of people) if (p.name !== null) out.push({ value: String(p.id), label: p.name });
	return out;
}

export function choiceValue(face: Pick<FaceRow, 'person_id'>): string {
	return face.person_id === null ? UNASSIGNED : String(face.person_id);
}

export function personOfChoice(value: string): Id | null {
	return value === UNASSIGNED ? null : Number(value);
}

// A change saved whose sidecar could not be written comes back with the back end's warning.
export function warningOf(reply: FaceEditReply | undefined): string | null {
	return reply && typeof reply === 'object' && typeof reply.warning === 'string' ? reply.warning : null;
}

export function progressPercent(status: Pick<FaceStatus, 'processed' | 'total'>): number {
	return status.total === 0 ? 0 : Math.min(100, (status.processed * 100) / status.total);
}

// ---- the panel ----

export class PeoplePanel {
	people = $state.raw<PersonRow[]>([]);
	status = $state<FaceStatus>({ ...INITIAL_STATUS });
	mode = $state<FacesMode>('closed');
	facesPerson = $state<Id | null>(null);
	faces = $state.raw<FaceRow[]>([]);
	moreFaces = $state(false);
	facesLoading = $state(false);
	showIgnored = $state(false);
	expanded = $state(true);
	unnamedExpanded = $state(true);
	unnamedLimit = $state(ROWS_STEP);
	namedLimit = $state(ROWS_STEP);
	message = $state('');

	readonly unnamed = $derived(this.people.filter((p) => p.name === null));
	readonly named = $derived(this.people.filter((p) => p.name !== null));
	readonly unnamedFaces = $derived(this.unnamed.reduce((n, p) => n + p.face_count, 0));

	#peopleRequests = new RequestCounter();
	#statusRequests = new RequestCounter();
	#faceRequests = new RequestCounter();
	#subscriptions = new Subscriptions();
	#closed = false;

	constructor(private readonly deps: PeopleDeps) {}

	// Installs the listeners, then loads the people list and the status once.
	async start(listen: Listen): Promise<void> {
		const handlers: Record<string, EventHandler> = {
			'face-progress': (e) => this.progress(e.payload as FaceStatus),
			'people-changed': () => void this.peopleChanged(),
			'library-changed': () => this.libraryChanged()
		};
		try {
			for (const [name, handler] of Object.entries(handlers)) await this.#subscriptions.add(listen(name, handler));
		} catch (e) {
			if (!this.#closed) this.message = this.#failure('people.notificationError', e);
		}
		if (this.#closed) return;
		void this.loadPeople();
		void this.loadStatus();
	}

	close(): void {
		this.#closed = true;
		for (const c of [this.#peopleRequests, this.#statusRequests, this.#faceRequests]) {
			c.invalidate();
			c.close();
		}
		this.#subscriptions.close();
	}

	// ---- loads ----

	loadPeople(): Promise<void> {
		return this.#peopleRequests.guard(this.deps.commands.listPeople(), {
			ok: (rows) => (this.people = Array.isArray(rows) ? rows : []),
			fail: (e) => (this.message = this.#failure('people.listError', e))
		});
	}

	loadStatus(): Promise<void> {
		return this.#statusRequests.guard(this.deps.commands.faceStatus(), {
			ok: (s) => this.#takeStatus(s),
			fail: (e) => (this.message = this.#failure('people.statusError', e))
		});
	}

	async loadFaces(reset: boolean): Promise<void> {
		const ticket = this.#faceRequests.next();
		this.facesLoading = true;
		this.message = '';
		const offset = reset ? 0 : this.faces.length;
		try {
			const rows = await this.deps.commands.listFaces(facesPersonArg(this.mode, this.facesPerson), this.showIgnored, FACES_PAGE, offset);
			if (!this.#faceRequests.isCurrent(ticket)) return;
			const page = Array.isArray(rows) ? rows : [];
			this.faces = reset ? page : [...this.faces, ...page];
			this.moreFaces = page.length === FACES_PAGE;
		} catch (e) {
			if (this.#faceRequests.isCurrent(ticket)) this.message = this.#failure('people.facesError', e);
		} finally {
			if (this.#faceRequests.isCurrent(ticket)) this.facesLoading = false;
		}
	}

	// ---- events ----

	progress(status: FaceStatus): void {
		this.#statusRequests.invalidate();
		this.#takeStatus(status);
	}

	async peopleChanged(): Promise<void> {
		await this.loadPeople();
		if (this.mode !== 'closed' && !this.#closed) await this.loadFaces(true);
	}

	libraryChanged(): void {
		void this.loadPeople();
		void this.loadStatus();
		if (this.mode !== 'closed') void this.loadFaces(true);
	}

	// ---- the faces view ----

	openPerson(person: PersonRow): Promise<void> {
		this.mode = 'person';
		this.facesPerson = person.id;
		if (person.name !== null) this.deps.onselect(this.deps.selectedPersonId() === person.id ? null : person.id);
		return this.loadFaces(true);
	}

	openBrowse(mode: 'all' | 'unassigned'): Promise<void> {
		this.mode = mode;
		this.facesPerson = null;
		return this.loadFaces(true);
	}

	closeFaces(): void {
		this.mode = 'closed';
		this.facesPerson = null;
		this.faces = [];
		this.moreFaces = false;
		this.facesLoading = false;
		this.#faceRequests.invalidate();
	}

	setShowIgnored(on: boolean): Promise<void> {
		this.showIgnored = on;
		return this.loadFaces(true);
	}

	showMoreUnnamed(): void {
		this.unnamedLimit += ROWS_STEP;
	}

	showMoreNamed(): void {
		this.namedLimit += ROWS_STEP;
	}

	// ---- actions ----

	async toggleScan(): Promise<void> {
		this.message = '';
		try {
			await (this.status.running ? this.deps.commands.stopFaceScan() : this.deps.commands.startFaceScan());
		} catch (e) {
			this.message = String(e);
		}
		await this.loadStatus();
	}

	async renamePerson(person: PersonRow): Promise<void> {
		const t = this.deps.translate;
		const name = this.#ask(person.name === null ? t('people.namePrompt') : t('people.renamePrompt'), person.name ?? '');
		if (name === null) return;
		let reply: FaceEditReply;
		try {
			reply = await this.deps.commands.namePerson(person.id, name);
		} catch (e) {
			this.message = this.#failure('people.nameSaveError', e);
			return;
		}
		await this.loadPeople();
		this.message = warningOf(reply) ?? t('people.nameSaved');
	}

	async nameFace(face: FaceRow): Promise<void> {
		const name = this.#ask(this.deps.translate('people.nameFacePrompt'), '');
		if (name === null) return;
		let reply: FaceEditReply;
		try {
			reply = await this.deps.commands.nameFace(face.id, name);
		} catch (e) {
			this.message = this.#failure('people.nameSaveError', e);
			return;
		}
		// The faces reload clears the message line when it starts: the note comes after both began.
		const reloads = Promise.all([this.loadPeople(), this.loadFaces(true)]);
		this.message = warningOf(reply) ?? this.deps.translate('people.nameSaved');
		await reloads;
	}

	toggleIgnored(face: FaceRow): Promise<void> {
		return this.#changeFace(() => this.deps.commands.ignoreFace(face.id, !face.ignored), 'people.faceStateError');
	}

	assign(face: FaceRow, personId: Id | null): Promise<void> {
		return this.#changeFace(() => this.deps.commands.assignFace(face.id, personId), 'people.assignError');
	}

	async #changeFace(change: () => Promise<FaceEditReply>, failureKey: string): Promise<void> {
		let reply: FaceEditReply;
		try {
			reply = await change();
		} catch (e) {
			this.message = this.#failure(failureKey, e);
			return;
		}
		const reloads = Promise.all([this.loadFaces(true), this.loadPeople()]);
		const warning = warningOf(reply);
		if (warning) this.message = warning;
		await reloads;
	}

	// ---- helpers ----

	#takeStatus(status: FaceStatus): void {
		this.status = status;
		this.deps.onprogress(status);
	}

	// A cancelled prompt and a name of blanks only do nothing.
	#ask(title: string, value: string): string | null {
		const answer = this.deps.ask(title, value);
		if (answer === null) return null;
		const trimmed = answer.trim();
		return trimmed === '' ? null : trimmed;
	}

	#failure(key: string, error: unknown): string {
		return `${this.deps.translate(key)}: ${String(error)}`;
	}
}
