// The Automatic tags view's state and the work behind its buttons: the suggestions of one page
// of 40 photos with their file names, the counts over the whole selection, reloads that follow
// the auto-tag status (after a scan, and at most every 3 s while one runs), and the prepare,
// scan, stop and review commands, one at a time. A page load is applied only while it is still
// the latest one and the page locale is the one it asked in; nothing is applied once the view
// has closed. Closing stops nothing: the back end goes on.
import type { AutoTagCounts, AutoTagRow, AutoTagStatus } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import type { Locale } from '$lib/i18n/catalogue';
import { errorText } from '$lib/i18n/format';
import type { MessageParams } from '$lib/i18n/message-format';
import { logFailure } from '$lib/quiet-failure';

export const PAGE_SIZE = 40;
export const NAME_BATCH = 5;
export const RUNNING_REFRESH_MS = 3000;

type Status = AutoTagRow['status'];
export type StatusView = Pick<AutoTagStatus, 'ready' | 'preparing' | 'running' | 'done' | 'total' | 'failed'>;

// One line for the message area: a text of the catalogue (with the back end's error after it),
// or lines the back end wrote.
export type ViewMessage = { key: string; params?: MessageParams; error?: string } | { lines: string[] };

export interface PhotoGroup {
	id: number;
	rows: AutoTagRow[];
}

export function uniqueIds(ids: readonly number[]): number[] {
	return [...new Set(ids)];
}

export function pageCount(size: number): number {
	return Math.max(1, Math.ceil(size / PAGE_SIZE));
}

export function pageOf(selection: readonly number[], page: number): number[] {
	return selection.slice(page * PAGE_SIZE, page * PAGE_SIZE + PAGE_SIZE);
}

export function progressPercent(done: number, total: number): number {
	return total > 0 ? Math.min(100, Math.round((done * 100) / total)) : 0;
}

// The page's photos in page order, each with its rows in reply order; rejected rows only when
// asked for, and photos without a row left out.
export function visibleGroups(ids: readonly number[], rows: readonly AutoTagRow[], showRejected: boolean): PhotoGroup[] {
	const groups: PhotoGroup[] = [];
	for (const id of ids) {
		const shown = rows.filter((r) => r.media_id === id && (showRejected || r.status !== 'rejected'));
		if (shown.length > 0) groups.push({ id, rows: shown });
	}
	return groups;
}

// Whether the library views should be reloaded after this poll: a scan has just ended, or the
// number of photos done changed while nothing runs.
export function scanFinished(previous: Pick<AutoTagStatus, 'running' | 'done'> | null, next: Pick<AutoTagStatus, 'running' | 'done'>): boolean {
	if (next.running) return false;
	if (!previous) return false;
	return previous.running || previous.done !== next.done;
}

export interface AutoTagsViewDeps {
	commands: Pick<
		Commands,
		'listAutoTags' | 'autoTagCounts' | 'mediaInfo' | 'prepareAutoTagModel' | 'startAutoTagScan' | 'stopAutoTagScan' | 'setAutoTagStatus' | 'reviewAutoTags'
	>;
	now: () => number;
	locale: () => Locale;
	// Accepted tags may have changed: the page reloads its grid, timeline and captions.
	onchanged: () => void;
}

const NO_COUNTS: AutoTagCounts = { suggested: 0, accepted: 0, rejected: 0, completed: 0, error: 0 };

export class AutoTagsView {
	readonly selection: number[];
	page = $state(0);
	rows = $state.raw<AutoTagRow[]>([]);
	names = $state.raw<ReadonlyMap<number, string>>(new Map());
	counts = $state<AutoTagCounts>({ ...NO_COUNTS });
	loading = $state(false);
	busy = $state(false);
	showRejected = $state(false);
	message = $state<ViewMessage | null>(null);

	readonly #pageLoads = new RequestCounter();
	#lastLoadStart = -Infinity;
	#doneAtRefresh: number | null = null;
	#scanSeen = false;
	#firstLoaded = false;
	#loadedLocale: Locale | null = null;
	#closed = false;

	constructor(
		ids: readonly number[],
		private readonly d: AutoTagsViewDeps
	) {
		this.selection = uniqueIds(ids);
	}

	get pageCount(): number {
		return pageCount(this.selection.length);
	}
	get pageIds(): number[] {
		return pageOf(this.selection, this.page);
	}
	get groups(): PhotoGroup[] {
		return visibleGroups(this.pageIds, this.rows, this.showRejected);
	}
	get closed(): boolean {
		return this.#closed;
	}

	#fail(key: string, e: unknown): void {
		if (!this.#closed) this.message = { key, error: errorText(e) };
	}

	async loadPage(): Promise<void> {
		const ids = this.pageIds;
		if (ids.length === 0) return;
		const generation = this.#pageLoads.next();
		const locale = this.d.locale();
		const current = () => !this.#closed && this.#pageLoads.isCurrent(generation);
		this.#lastLoadStart = this.d.now();
		this.#loadedLocale = locale;
		this.#firstLoaded = true;
		this.loading = true;
		try {
			const rows = await this.d.commands.listAutoTags(ids, locale);
			if (!current() || this.d.locale() !== locale) return;
			this.rows = rows;
			const names = new Map<number, string>();
			for (let at = 0; at < ids.length; at += NAME_BATCH) {
				const batch = ids.slice(at, at + NAME_BATCH);
				const infos = await Promise.all(batch.map((id) => this.d.commands.mediaInfo(id).catch((e) => (logFailure('media_info')(e), null))));
				if (!current()) return;
				infos.forEach((info, i) => info && names.set(batch[i], info.filename));
			}
			this.names = names;
		} catch (e) {
			if (current()) this.#fail('autoTags.loadError', e);
		} finally {
			if (this.#pageLoads.isCurrent(generation)) this.loading = false;
		}
	}

	async loadCounts(): Promise<void> {
		try {
			const counts = await this.d.commands.autoTagCounts(this.selection);
			if (!this.#closed) this.counts = counts;
		} catch (e) {
			this.#fail('autoTags.countError', e);
		}
	}

	#loadBoth(): Promise<unknown> {
		return Promise.all([this.loadPage(), this.loadCounts()]);
	}

	// Runs at every new auto-tag status while the view is open.
	statusChanged(s: StatusView): void {
		if (this.#closed) return;
		if (s.running) this.#scanSeen = true;
		if (this.#scanSeen && !s.running) {
			this.#scanSeen = false;
			void this.#loadBoth();
			return;
		}
		if (!this.#firstLoaded && !s.running && !s.preparing) {
			void this.#loadBoth();
			return;
		}
		if (s.running && s.done !== this.#doneAtRefresh && this.d.now() - this.#lastLoadStart >= RUNNING_REFRESH_MS) {
			this.#doneAtRefresh = s.done;
			void this.#loadBoth();
		}
	}

	// The page locale changed: the labels of the current page are asked for again.
	localeChanged(): void {
		if (this.#firstLoaded && this.#loadedLocale !== this.d.locale()) void this.loadPage();
	}

	setPage(p: number): void {
		this.page = Math.max(0, Math.min(p, this.pageCount - 1));
		this.#pageLoads.invalidate();
		this.loading = true;
		this.rows = [];
		this.names = new Map();
		void this.loadPage();
	}

	async #command(errorKey: string, run: () => Promise<unknown>): Promise<boolean> {
		this.busy = true;
		this.message = null;
		try {
			await run();
			return true;
		} catch (e) {
			this.#fail(errorKey, e);
			return false;
		} finally {
			this.busy = false;
		}
	}

	async prepare(s: StatusView): Promise<void> {
		if (this.busy || s.preparing) return;
		await this.#command('autoTags.prepareError', () => this.d.commands.prepareAutoTagModel());
	}

	async scan(s: StatusView): Promise<void> {
		if (this.busy || s.running || s.preparing || !s.ready || this.selection.length === 0) return;
		if (await this.#command('autoTags.scanError', () => this.d.commands.startAutoTagScan(this.selection))) this.#scanSeen = true;
	}

	async stop(s: StatusView): Promise<void> {
		if (this.busy || (!s.running && !s.preparing)) return;
		await this.#command('autoTags.stopError', () => this.d.commands.stopAutoTagScan());
	}

	async setTag(row: AutoTagRow, status: Status): Promise<void> {
		if (this.busy || row.status === status) return;
		this.busy = true;
		this.message = null;
		try {
			const reply = await this.d.commands.setAutoTagStatus(row.media_id, row.concept_id, status);
			if (this.#closed) return;
			if (reply.changed === 0) {
				await this.loadPage();
				await this.loadCounts();
				if (!this.#closed) this.message = reply.warnings.length > 0 ? { lines: reply.warnings } : { key: 'autoTags.alreadyUpdated' };
				return;
			}
			const old = row.status;
			this.rows = this.rows.map((r) => (r.media_id === row.media_id && r.concept_id === row.concept_id ? { ...r, status } : r));
			if (reply.warnings.length > 0) this.message = { lines: reply.warnings };
			void this.loadCounts();
			if (old === 'accepted' || status === 'accepted') this.d.onchanged();
		} catch (e) {
			this.#fail('autoTags.updateError', e);
		} finally {
			this.busy = false;
		}
	}

	async reviewAll(accept: boolean): Promise<void> {
		if (this.busy || this.counts.suggested === 0) return;
		this.busy = true;
		this.message = null;
		try {
			const reply = await this.d.commands.reviewAutoTags(this.selection, accept);
			if (this.#closed) return;
			await this.#loadBoth();
			if (this.#closed) return;
			this.message =
				reply.warnings.length > 0
					? { lines: reply.warnings }
					: { key: accept ? 'autoTags.acceptedCount' : 'autoTags.rejectedCount', params: { count: reply.changed } };
			if (accept && reply.changed > 0) this.d.onchanged();
		} catch (e) {
			this.#fail('autoTags.bulkUpdateError', e);
		} finally {
			this.busy = false;
		}
	}

	close(): void {
		this.#closed = true;
	}
}
