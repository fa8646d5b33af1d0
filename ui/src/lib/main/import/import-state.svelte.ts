// The main page's view of imports: the latest scan progress and added file, which
// roots are being imported (the scan notices hold that set), the import card's
// visibility, the newest imported photo shown in the card, the import text of the
// status bar, and the results of finished roots since the page started. A finished
// root is handed on for the setup's completion step.
import type { CaptionRow } from '$lib/backend-types';
import type { ScanFileAdded, ScanProgress } from '$lib/events';
import { RequestCounter } from '$lib/guards';
import type { Message } from '$lib/library/library-state.svelte';
import type { Timers } from '$lib/library/timers';
import { pathKey } from '$lib/path-key';
import type { ScanNotices } from './scan-notices.svelte';
import { logFailure } from '$lib/quiet-failure';

export const FINISHED_SHOWN_MS = 5000;
export const FAILED_SHOWN_MS = 9000;
export const VIDEO_NOTICE_RESET_MS = 10000;
export const PREVIEW_THROTTLE_MS = 200;

export interface ImportPreview {
	mediaId: number;
	filename: string;
	root: string;
}

export interface ImportStateDeps {
	notices: Pick<ScanNotices, 'activeRoots' | 'scanProgress' | 'fileAdded' | 'importStarting' | 'resetVideoLater' | 'isVideoInProgress'>;
	timers: Timers;
	thumbnailLabels: (ids: number[]) => Promise<CaptionRow[]>;
	// A root's scan finished with this result (an error text, or null).
	rootFinished: (root: string, error: string | null) => void;
	// The last root being imported has finished.
	importEnded?: () => void;
}

// The status message that announced the import says nothing true once it has ended.
export function endStartMessage(lib: { statusMessage: Message | null }): void {
	const m = lib.statusMessage;
	if (m && 'key' in m && m.key === 'page.setup.scanStarted') lib.statusMessage = null;
}

export class ImportState {
	progress = $state<ScanProgress | null>(null);
	latest = $state<ScanFileAdded | null>(null);
	panelClosed = $state(false);
	recentlyFinished = $state(false);
	preview = $state<ImportPreview | null>(null);
	text = $state<Message | null>(null);
	// Results of finished roots since the page started, by path key: an error text or null.
	readonly results = new Map<string, string | null>();
	#finishedTimer: unknown = null;
	#previewTimer: unknown = null;
	#pendingPreview: { id: number; root: string } | null = null;
	#previewRequests = new RequestCounter();
	#lastPreviewRequest = -Infinity;

	constructor(private readonly d: ImportStateDeps) {}

	get active(): boolean {
		return this.d.notices.activeRoots.size > 0;
	}

	isActive(root: string): boolean {
		return this.d.notices.activeRoots.has(pathKey(root));
	}

	scanProgress(p: ScanProgress): void {
		if (!p || typeof p !== 'object') return;
		const { notices } = this.d;
		if (!p.finished) {
			if (!this.active) {
				notices.importStarting();
				this.latest = null;
				this.#dropPreview();
			} else if (this.preview && pathKey(this.preview.root) !== pathKey(p.root)) {
				this.#dropPreview();
			}
		}
		this.progress = p;
		notices.scanProgress(p.root, p.finished);
		if (!p.finished) {
			this.panelClosed = false;
			this.#endRecentlyFinished();
		} else if (!this.active) {
			this.#dropPreview();
			this.#endRecentlyFinished();
			this.recentlyFinished = true;
			this.#finishedTimer = this.d.timers.setTimeout(() => {
				this.#finishedTimer = null;
				this.recentlyFinished = false;
			}, p.error ? FAILED_SHOWN_MS : FINISHED_SHOWN_MS);
			notices.resetVideoLater(VIDEO_NOTICE_RESET_MS);
			this.d.importEnded?.();
		}
		if (p.finished) this.text = p.error ? { key: 'page.setup.importFailed' } : null;
		else if (p.total > 0) this.text = { key: 'page.setup.importing', params: { done: p.done, total: p.total } };
		else this.text = { key: 'page.setup.importingUnknown', params: { done: p.done } };
		if (p.finished) {
			const error = p.error ?? null;
			this.results.set(pathKey(p.root), error);
			this.d.rootFinished(p.root, error);
		}
	}

	fileAdded(p: ScanFileAdded): void {
		this.latest = p;
		this.#dropPreview();
		this.d.notices.fileAdded(p);
	}

	// The last id of a batch of thumbnails becomes the card's photo, at most one question
	// per 200 ms; a reply counts only while it is the newest and its root still imports.
	thumbsReady(ids: readonly number[]): void {
		const id = ids.at(-1);
		const root = this.progress?.root;
		if (id === undefined || root === undefined || !this.isActive(root) || this.d.notices.isVideoInProgress(id)) return;
		this.#pendingPreview = { id, root };
		if (this.#previewTimer !== null) return;
		const wait = Math.max(0, this.#lastPreviewRequest + PREVIEW_THROTTLE_MS - this.d.timers.now());
		this.#previewTimer = this.d.timers.setTimeout(() => this.#requestPreview(), wait);
	}

	async #requestPreview(): Promise<void> {
		this.#previewTimer = null;
		const pending = this.#pendingPreview;
		this.#pendingPreview = null;
		if (!pending || !this.isActive(pending.root)) return;
		const ticket = this.#previewRequests.next();
		this.#lastPreviewRequest = this.d.timers.now();
		try {
			const [row] = await this.d.thumbnailLabels([pending.id]);
			const current = this.#previewRequests.isCurrent(ticket) && this.isActive(pending.root) && this.progress !== null && pathKey(this.progress.root) === pathKey(pending.root);
			if (row && current && !this.d.notices.isVideoInProgress(pending.id)) this.preview = { mediaId: pending.id, filename: row.filename, root: pending.root };
		} catch (e) {
			// The card keeps what it shows; the next thumbnail asks again.
			logFailure('the import preview')(e);
		}
	}

	// The setup starts importing these roots: the card shows again from the first root.
	started(roots: readonly string[]): void {
		this.d.notices.importStarting();
		this.panelClosed = false;
		this.#endRecentlyFinished();
		for (const root of roots) this.d.notices.scanProgress(root, false);
		this.progress = { root: roots[0] ?? '', done: 0, total: 0, finished: false, error: null };
	}

	// The setup could not start them.
	startFailed(roots: readonly string[], error: string): void {
		for (const root of roots) this.d.notices.scanProgress(root, true);
		this.progress = { ...(this.progress ?? { root: roots[0] ?? '', done: 0, total: 0 }), finished: true, error };
	}

	// The card is up while importing, shortly after, or while a worker is not running,
	// unless the user closed it; then a button offers it again.
	cardShown(workersRunning: boolean): boolean {
		return !this.panelClosed && (this.active || this.recentlyFinished || !workersRunning);
	}

	reopenShown(workersRunning: boolean): boolean {
		return this.panelClosed && (this.active || !workersRunning);
	}

	close(): void {
		this.#endRecentlyFinished();
		this.#dropPreview();
	}

	#endRecentlyFinished(): void {
		if (this.#finishedTimer !== null) this.d.timers.clearTimeout(this.#finishedTimer);
		this.#finishedTimer = null;
		this.recentlyFinished = false;
	}

	#dropPreview(): void {
		this.preview = null;
		this.#pendingPreview = null;
		this.#previewRequests.invalidate();
		this.#lastPreviewRequest = -Infinity;
		if (this.#previewTimer !== null) this.d.timers.clearTimeout(this.#previewTimer);
		this.#previewTimer = null;
	}
}
