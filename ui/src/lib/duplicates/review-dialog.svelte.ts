// The duplicate review dialog's state and the work behind its buttons: the first status
// request, the 500 ms polls while the back end's job runs, start and stop, the groups with
// their selection of extras, and the action with its confirmation and per-item failures.
// A reply is applied only while the dialog is open and still expects it (its generation).
import type { DuplicateActionReply, DuplicateGroup, DuplicateReviewStatus, RemoveAction } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import { errorText } from '$lib/i18n/format';
import { failedMessage, type Message } from '$lib/i18n/message';
import type { Timers } from '$lib/library/timers';
import { contextSelection, extrasOf, flattenGroups, paging, selectedAnnotated, selectedGroups, toggleSelection, type ReviewEntry } from './review';

export const POLL_MS = 500;

export interface ReviewDeps {
	commands: Pick<Commands, 'startDuplicateReview' | 'duplicateReviewStatus' | 'cancelDuplicateReview' | 'duplicateReviewGroups' | 'duplicateReviewAction'>;
	timers: Timers;
	// After an action handled at least one item: the page fetches its grid again.
	onchanged: () => void;
	// True when an action starts, false when it ends or the dialog goes away during it.
	onbusychange: (busy: boolean) => void;
	// A failure that came after the dialog went away (the page's status line shows it).
	onfailure: (message: Message) => void;
}

export type ActionResult = { kind: 'partial' } | { kind: 'error'; text: string } | null;

// What the last action did: how many files it handled and how much room they take.
export interface ActionOutcome {
	kind: RemoveAction;
	count: number;
	bytes: number;
}

// A file in the Trash whose record stayed was moved all the same.
export function outcomeOf(kind: RemoveAction, reply: DuplicateActionReply, sizes: ReadonlyMap<number, number>): ActionOutcome | null {
	const handled = new Set(reply.completed);
	if (kind === 'trash') for (const f of reply.failed) if (f.alreadyTrashed) handled.add(f.id);
	if (handled.size === 0) return null;
	let bytes = 0;
	for (const id of handled) bytes += sizes.get(id) ?? 0;
	return { kind, count: handled.size, bytes };
}

const IDLE: DuplicateReviewStatus = { state: 'idle', checked: 0, total: 0, groups: 0, skipped: 0, error: null };

export class ReviewDialog {
	status = $state<DuplicateReviewStatus>({ ...IDLE });
	groups = $state.raw<DuplicateGroup[]>([]);
	entries = $state.raw<ReviewEntry[]>([]);
	extras = $state.raw<number[]>([]);
	selection = $state.raw<number[]>([]);
	page = $state(0);
	initialLoading = $state(false);
	requestInFlight = $state(false);
	cancelling = $state(false);
	actionBusy = $state(false);
	confirmation = $state<RemoveAction | null>(null);
	result = $state<ActionResult>(null);
	outcome = $state<ActionOutcome | null>(null);
	failures = $state.raw<ReadonlyMap<number, string>>(new Map());
	alreadyTrashed = $state(0);

	#keepOf = new Map<number, number>();
	#annotated = new Map<number, boolean>();
	#extraSet = new Set<number>();
	readonly #requests = new RequestCounter();
	#poll: unknown = null;

	constructor(private readonly d: ReviewDeps) {}

	get paging() {
		return paging(this.entries.length, this.page);
	}
	get selectedGroups(): number {
		return selectedGroups(this.selection, this.#keepOf);
	}
	get selectedAnnotated(): number {
		return selectedAnnotated(this.selection, this.#annotated);
	}
	get canClose(): boolean {
		return !this.actionBusy && !this.requestInFlight && !this.initialLoading;
	}
	get pending(): boolean {
		return this.actionBusy || this.requestInFlight;
	}
	isSelected(id: number): boolean {
		return this.selection.includes(id);
	}

	#current(generation: number): boolean {
		return this.#requests.isCurrent(generation);
	}

	#fail(e: unknown): void {
		this.status = { ...this.status, state: 'error', error: errorText(e) };
	}

	// The groups to show; the selection keeps the given ids that are extras, or, for a fresh
	// review, every extra.
	receive(groups: DuplicateGroup[], keep?: readonly number[]): void {
		this.groups = groups;
		this.entries = flattenGroups(groups);
		this.extras = extrasOf(this.entries);
		this.#extraSet = new Set(this.extras);
		this.#keepOf = new Map(this.entries.map((e) => [e.item.id, e.keepId]));
		this.#annotated = new Map(this.entries.map((e) => [e.item.id, e.item.has_annotations]));
		this.selection = keep ? keep.filter((id) => this.#extraSet.has(id)) : [...this.extras];
		this.status = { ...this.status, groups: groups.length };
		this.page = paging(this.entries.length, this.page).page;
	}

	async #handle(status: DuplicateReviewStatus, generation: number): Promise<void> {
		if (!this.#current(generation)) return;
		this.status = status;
		if (status.state === 'done') {
			this.cancelling = false;
			const groups = await this.d.commands.duplicateReviewGroups();
			if (this.#current(generation)) this.receive(groups);
		} else if (status.state === 'running') {
			this.#schedulePoll(generation);
		} else if (status.state === 'idle' && this.cancelling) {
			this.cancelling = false;
			this.receive([]);
		}
	}

	#stopPoll(): void {
		if (this.#poll !== null) this.d.timers.clearTimeout(this.#poll);
		this.#poll = null;
	}

	#schedulePoll(generation: number): void {
		this.#stopPoll();
		this.#poll = this.d.timers.setTimeout(() => {
			this.#poll = null;
			void this.#pollNow(generation);
		}, POLL_MS);
	}

	async #pollNow(generation: number): Promise<void> {
		if (!this.#current(generation) || this.requestInFlight) return;
		try {
			await this.#handle(await this.d.commands.duplicateReviewStatus(), generation);
		} catch (e) {
			if (this.#current(generation)) this.#fail(e);
		}
	}

	// The first request: the back end's job may already be running (the dialog joins it).
	async open(): Promise<void> {
		const generation = this.#requests.next();
		this.initialLoading = true;
		try {
			await this.#handle(await this.d.commands.duplicateReviewStatus(), generation);
		} catch (e) {
			if (this.#current(generation)) this.#fail(e);
		} finally {
			if (this.#current(generation)) this.initialLoading = false;
		}
	}

	async start(): Promise<void> {
		if (this.pending || this.status.state === 'running') return;
		this.requestInFlight = true;
		this.result = null;
		this.outcome = null;
		this.receive([]);
		const generation = this.#requests.next();
		try {
			await this.#handle(await this.d.commands.startDuplicateReview(), generation);
		} catch (e) {
			if (this.#current(generation)) this.#fail(e);
		} finally {
			if (this.#current(generation)) this.requestInFlight = false;
		}
	}

	async stop(): Promise<void> {
		if (this.status.state !== 'running' || this.pending) return;
		const generation = this.#requests.latest();
		this.requestInFlight = true;
		this.cancelling = true;
		this.#stopPoll();
		try {
			await this.d.commands.cancelDuplicateReview();
		} catch (e) {
			if (this.#current(generation)) {
				this.#fail(e);
				this.cancelling = false;
			}
		} finally {
			if (this.#current(generation)) {
				this.requestInFlight = false;
				if (this.cancelling) void this.#pollNow(generation);
			}
		}
	}

	toggle(id: number, checked: boolean): void {
		if (this.actionBusy) return;
		this.selection = toggleSelection(this.selection, this.#extraSet, id, checked);
	}

	selectAllExtras(): void {
		if (!this.actionBusy) this.selection = [...this.extras];
	}

	clearSelection(): void {
		if (!this.actionBusy) this.selection = [];
	}

	// A right click on an entry; true when the actions menu should open.
	contextClick(id: number, keepId: number): boolean {
		if (this.pending) return false;
		const r = contextSelection(this.selection, id, keepId);
		this.selection = r.selection;
		return r.menu;
	}

	setPage(page: number): void {
		if (!this.actionBusy) this.page = paging(this.entries.length, page).page;
	}

	askConfirm(kind: RemoveAction): boolean {
		if (this.selection.length === 0 || this.pending) return false;
		this.confirmation = kind;
		return true;
	}

	back(): void {
		if (!this.actionBusy) this.confirmation = null;
	}

	async act(): Promise<void> {
		const kind = this.confirmation;
		if (!kind || this.selection.length === 0 || this.pending) return;
		const ids = [...this.selection];
		const keepers = this.groups.map((g) => g.keep_id);
		const sizes = new Map(this.entries.map((e) => [e.item.id, e.item.size]));
		this.actionBusy = true;
		this.result = null;
		this.outcome = null;
		this.failures = new Map();
		this.alreadyTrashed = 0;
		this.d.onbusychange(true);
		try {
			const reply = await this.d.commands.duplicateReviewAction(kind, ids, keepers);
			if (this.#requests.closed) return;
			this.failures = new Map(reply.failed.map((f) => [f.id, f.message]));
			this.alreadyTrashed = reply.failed.filter((f) => f.alreadyTrashed).length;
			this.receive(reply.groups, reply.failed.map((f) => f.id));
			this.status = { ...this.status, state: 'done', groups: reply.groups.length };
			this.confirmation = null;
			this.outcome = outcomeOf(kind, reply, sizes);
			if (reply.completed.length > 0) this.d.onchanged();
			if (reply.failed.length > 0) this.result = { kind: 'partial' };
		} catch (e) {
			if (!this.#requests.closed) this.result = { kind: 'error', text: errorText(e) };
		} finally {
			if (!this.#requests.closed) {
				this.actionBusy = false;
				this.d.onbusychange(false);
			}
		}
	}

	// The dialog goes away: replies still on their way are dropped, a running review stops.
	dispose(): void {
		this.#requests.close();
		this.#stopPoll();
		if (this.status.state === 'running' || this.initialLoading) {
			void this.d.commands.cancelDuplicateReview().catch((e) => this.d.onfailure(failedMessage('duplicateReview.scanError', e)));
		}
		if (this.actionBusy) this.d.onbusychange(false);
	}
}
