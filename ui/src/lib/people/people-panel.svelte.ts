// The People panel's state and what its controls do: the people list, the face status, the faces
// view (all faces, the unassigned ones, or one person's) with its pages of 60, the scan button,
// naming (in the panel's own dialog), ignoring and assigning faces, and the back end's events that
// keep it current. Each kind of request has its own counter, so a reply that a newer request of its
// kind overtook, or that arrives after the panel closed, is dropped. Reloads asked for together (the
// two change events of one change, and the reload after an action) are made once. Failures show one
// message line: the text of the action's key, ": " and the error; it is kept as the key, so it
// follows a change of language, and the status (whose texts the back end words) is read again then.
import type { EventHandler, Unlisten } from '$lib/backend';
import type { FaceEditReply, FaceFailure, FaceRow, FaceStatus, Id, PersonRow } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter, Subscriptions } from '$lib/guards';
import type { Locale, Lookup, MessageParams } from '$lib/i18n/catalogue';
import { errorText } from '$lib/i18n/format';
import { focusControl } from '$lib/focus-by-input';

export const FACES_PAGE = 60;
export const ROWS_STEP = 30;

export type FacesMode = 'closed' | 'all' | 'unassigned' | 'person';

export type PeopleCommands = Pick<
	Commands,
	'faceStatus' | 'listPeople' | 'startFaceScan' | 'stopFaceScan' | 'listFaces' | 'namePerson' | 'nameFace' | 'ignoreFace' | 'assignFace' | 'listFaceFailures'
>;

export type Listen = (event: string, handler: EventHandler) => Promise<Unlisten>;

export interface PeopleDeps {
	commands: PeopleCommands;
	// The grid's person filter, and setting it (null clears it).
	selectedPersonId: () => Id | null;
	onselect: (personId: Id | null) => void;
	onprogress: (status: FaceStatus) => void;
	// Runs `reload` a moment later, so that reloads asked for together are made once (tests give
	// their own).
	defer?: (reload: () => void) => void;
}

// How long reloads wait for the others of the same change: the two change events of one change
// and the reply of the action that made it arrive within a few milliseconds of each other.
export const RELOAD_GATHER_MS = 50;

// A line of the panel: a catalogue text and, after ": ", what the back end said.
export interface PanelMessage {
	key: string;
	params?: MessageParams;
	detail?: string;
}

export function panelMessageText(m: PanelMessage | null, t: Lookup): string {
	if (!m) return '';
	const head = m.key === '' ? '' : t(m.key, m.params);
	if (m.detail === undefined) return head;
	return head === '' ? m.detail : `${head}: ${m.detail}`;
}

// Something that takes the focus back when a dialog closes.
export interface Focusable {
	focus(): void;
	readonly isConnected: boolean;
}

// The naming dialog: a person's name (new or changed) or a new person from one face.
export interface NameDialog {
	titleKey: 'people.namePrompt' | 'people.renamePrompt' | 'people.nameFacePrompt';
	value: string;
	saving: boolean;
	error: PanelMessage | null;
}

export const INITIAL_STATUS: FaceStatus = {
	available: false,
	running: false,
	processed: 0,
	total: 0,
	detected: 0,
	failed: 0,
	error: null,
	provider: null,
	waiting: null,
	unavailable: null
};

// The calm line of a panel whose recognition is not available: why, and where the model files go.
// Null while it is available.
export function unavailableHint(status: FaceStatus): PanelMessage | null {
	if (status.available) return null;
	const u = status.unavailable;
	if (u?.reason === 'models_missing') {
		const [detector = '', recognizer = ''] = u.files ?? [];
		return { key: 'people.modelsMissing', params: { folder: u.folder, detector, recognizer } };
	}
	if (u?.reason === 'models_unusable') return { key: 'people.modelsUnusable', params: { folder: u.folder, detail: u.detail ?? '' } };
	return { key: 'people.unavailable' };
}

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
	message = $state.raw<PanelMessage | null>(null);
	naming = $state<NameDialog | null>(null);
	// The photos that could not be analysed, listed while the user asks to see them.
	failuresOpen = $state(false);
	failures = $state.raw<FaceFailure[]>([]);

	readonly unnamed = $derived(this.people.filter((p) => p.name === null));
	readonly named = $derived(this.people.filter((p) => p.name !== null));
	readonly unnamedFaces = $derived(this.unnamed.reduce((n, p) => n + p.face_count, 0));

	#peopleRequests = new RequestCounter();
	#statusRequests = new RequestCounter();
	#faceRequests = new RequestCounter();
	#failureRequests = new RequestCounter();
	#subscriptions = new Subscriptions();
	#closed = false;
	#locale: Locale | null = null;
	#reload = { people: false, status: false, faces: false };
	#reloading: Promise<void> | null = null;
	#nameTarget: { person: PersonRow } | { face: FaceRow } | null = null;
	#nameOpener: Focusable | null = null;

	constructor(private readonly deps: PeopleDeps) {}

	// Installs the listeners, then loads the people list and the status once.
	async start(listen: Listen): Promise<void> {
		const handlers: Record<string, EventHandler> = {
			'face-progress': (e) => this.progress(e.payload as FaceStatus),
			'people-changed': () => void this.peopleChanged(),
			'library-changed': () => void this.libraryChanged()
		};
		try {
			for (const [name, handler] of Object.entries(handlers)) await this.#subscriptions.add(listen(name, handler));
		} catch (e) {
			if (!this.#closed) this.message = failure('people.notificationError', e);
		}
		if (this.#closed) return;
		void this.loadPeople();
		void this.loadStatus();
	}

	close(): void {
		this.#closed = true;
		for (const c of [this.#peopleRequests, this.#statusRequests, this.#faceRequests, this.#failureRequests]) {
			c.invalidate();
			c.close();
		}
		this.#subscriptions.close();
	}

	// ---- loads ----

	loadPeople(): Promise<void> {
		return this.#peopleRequests.guard(this.deps.commands.listPeople(), {
			ok: (rows) => (this.people = Array.isArray(rows) ? rows : []),
			fail: (e) => (this.message = failure('people.listError', e))
		});
	}

	loadStatus(): Promise<void> {
		return this.#statusRequests.guard(this.deps.commands.faceStatus(), {
			ok: (s) => this.#takeStatus(s),
			fail: (e) => (this.message = failure('people.statusError', e))
		});
	}

	// Their reasons are worded by the back end in the language of the moment they are asked for.
	loadFailures(): Promise<void> {
		return this.#failureRequests.guard(this.deps.commands.listFaceFailures(), {
			ok: (rows) => (this.failures = Array.isArray(rows) ? rows : []),
			fail: (e) => (this.message = failure('people.failuresError', e))
		});
	}

	toggleFailures(): Promise<void> {
		this.failuresOpen = !this.failuresOpen;
		if (this.failuresOpen) return this.loadFailures();
		this.#failureRequests.invalidate();
		this.failures = [];
		return Promise.resolve();
	}

	async loadFaces(reset: boolean, clearMessage = true): Promise<void> {
		const ticket = this.#faceRequests.next();
		this.facesLoading = true;
		if (clearMessage) this.message = null;
		const offset = reset ? 0 : this.faces.length;
		try {
			const rows = await this.deps.commands.listFaces(facesPersonArg(this.mode, this.facesPerson), this.showIgnored, FACES_PAGE, offset);
			if (!this.#faceRequests.isCurrent(ticket)) return;
			const page = Array.isArray(rows) ? rows : [];
			this.faces = reset ? page : [...this.faces, ...page];
			this.moreFaces = page.length === FACES_PAGE;
		} catch (e) {
			if (this.#faceRequests.isCurrent(ticket)) this.message = failure('people.facesError', e);
		} finally {
			if (this.#faceRequests.isCurrent(ticket)) this.facesLoading = false;
		}
	}

	// ---- events ----

	progress(status: FaceStatus): void {
		this.#statusRequests.invalidate();
		this.#takeStatus(status);
	}

	peopleChanged(): Promise<void> {
		return this.#gather({ people: true, faces: this.mode !== 'closed' });
	}

	libraryChanged(): Promise<void> {
		return this.#gather({ people: true, status: true, faces: this.mode !== 'closed' });
	}

	// The language changed: the status's texts are worded by the back end, so it is read again.
	followLocale(locale: Locale): void {
		const changed = this.#locale !== null && this.#locale !== locale;
		this.#locale = locale;
		if (changed && !this.#closed) {
			void this.loadStatus();
			if (this.failuresOpen) void this.loadFailures();
		}
	}

	// Reloads asked for within RELOAD_GATHER_MS are made once: the people list and the status
	// together, the faces once the people list has come (as the faces view names its persons). A
	// faces reload clears the message line at once, not when it starts, so that a note set right
	// after asking stays.
	#gather(what: { people?: boolean; status?: boolean; faces?: boolean }): Promise<void> {
		const r = this.#reload;
		r.people ||= !!what.people;
		r.status ||= !!what.status;
		r.faces ||= !!what.faces;
		if (what.faces) this.message = null;
		if (this.#reloading) return this.#reloading;
		const defer = this.deps.defer ?? ((run: () => void) => void setTimeout(run, RELOAD_GATHER_MS));
		this.#reloading = new Promise<void>((done) =>
			defer(() => {
				const asked = { ...this.#reload };
				this.#reload = { people: false, status: false, faces: false };
				this.#reloading = null;
				if (this.#closed) return done();
				const people = asked.people ? this.loadPeople() : Promise.resolve();
				const status = asked.status ? this.loadStatus() : Promise.resolve();
				const faces = people.then(() => (asked.faces && this.mode !== 'closed' && !this.#closed ? this.loadFaces(true, false) : undefined));
				void Promise.all([status, faces]).then(() => done());
			})
		);
		return this.#reloading;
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
		this.message = null;
		try {
			await (this.status.running ? this.deps.commands.stopFaceScan() : this.deps.commands.startFaceScan());
		} catch (e) {
			this.message = failure('', e);
		}
		await this.loadStatus();
	}

	// Opens the naming dialog for a person (a candidate gets a name, a named person a new one).
	renamePerson(person: PersonRow, opener: Focusable | null = null): void {
		this.#openName(person.name === null ? 'people.namePrompt' : 'people.renamePrompt', person.name ?? '', { person }, opener);
	}

	// Opens the naming dialog for a face, which becomes the first face of a new named person.
	nameFace(face: FaceRow, opener: Focusable | null = null): void {
		this.#openName('people.nameFacePrompt', '', { face }, opener);
	}

	cancelName(): void {
		if (this.naming?.saving) return;
		this.#closeName();
	}

	// Saves the dialog's name. A blank name does nothing; a refusal stays in the dialog, so the name
	// can be mended; a saved name closes it and reloads what the change touched.
	async saveName(): Promise<void> {
		const dialog = this.naming;
		const target = this.#nameTarget;
		if (!dialog || !target || dialog.saving) return;
		const name = dialog.value.trim();
		if (name === '') return;
		dialog.saving = true;
		dialog.error = null;
		let reply: FaceEditReply;
		try {
			reply = await ('person' in target ? this.deps.commands.namePerson(target.person.id, name) : this.deps.commands.nameFace(target.face.id, name));
		} catch (e) {
			if (this.naming === dialog) {
				dialog.saving = false;
				dialog.error = failure('people.nameSaveError', e);
			}
			return;
		}
		this.#closeName();
		const reloads = this.#gather({ people: true, faces: 'face' in target && this.mode !== 'closed' });
		this.message = noteOf(reply) ?? { key: 'people.nameSaved' };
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
			this.message = failure(failureKey, e);
			return;
		}
		const reloads = this.#gather({ people: true, faces: this.mode !== 'closed' });
		const warning = noteOf(reply);
		if (warning) this.message = warning;
		await reloads;
	}

	#openName(titleKey: NameDialog['titleKey'], value: string, target: { person: PersonRow } | { face: FaceRow }, opener: Focusable | null): void {
		if (this.naming?.saving) return;
		this.#nameTarget = target;
		this.#nameOpener = opener;
		this.naming = { titleKey, value, saving: false, error: null };
	}

	#closeName(): void {
		this.naming = null;
		this.#nameTarget = null;
		const opener = this.#nameOpener;
		this.#nameOpener = null;
		if (opener?.isConnected) focusControl(opener);
	}

	// ---- helpers ----

	#takeStatus(status: FaceStatus): void {
		const failedBefore = this.status.failed;
		this.status = status;
		this.deps.onprogress(status);
		if (this.failuresOpen && status.failed !== failedBefore && !this.#closed) void this.loadFailures();
	}
}

function failure(key: string, error: unknown): PanelMessage {
	return { key, detail: errorText(error) };
}

// The back end's warning of a change saved whose sidecar could not be written, as a panel line.
function noteOf(reply: FaceEditReply | undefined): PanelMessage | null {
	const warning = warningOf(reply);
	return warning === null ? null : { key: '', detail: warning };
}
