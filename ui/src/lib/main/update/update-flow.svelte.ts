// The update policy on the page: checks (by hand from the Help menu, or silently on a
// schedule), the automatic download when the page is idle, cancelling, and the restart
// that installs. A silent check says nothing when it fails (no network is no news), on this
// page or any other: the back end keeps its failure out of the status it serves. Only a
// check the user asked for reports its failure, in the page's language. A build without
// the updater answers its commands with a "not in this build" text, which a manual check
// reports in the status line alone.
import type { AutoTagStatus, UpdateStatus } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import type { Message } from '$lib/library/library-state.svelte';
import type { Timers } from '$lib/library/timers';
import { notInBuild } from '$lib/not-in-build';
import { logFailure } from '$lib/quiet-failure';
import type { UpdatePolicy } from '$lib/options';
import type { UpdateState, UpdateStorage } from './update-state.svelte';

export const LAST_CHECK_KEY = 'kestil.update.lastSuccessfulCheck';
export const DAY_MS = 24 * 60 * 60 * 1000;
export const FIRST_CHECK_MS = 30 * 1000;
// The bar of a download whose size is not known yet.
export const UNKNOWN_TOTAL_PERCENT = 35;

export type PagePhase = UpdateStatus['phase'] | 'quiescing';

export interface UpdateFlowDeps {
	state: UpdateState;
	commands: Pick<Commands, 'checkUpdate' | 'downloadUpdate' | 'cancelUpdateDownload' | 'prepareUpdateInstall' | 'updateStatus'>;
	storage: () => UpdateStorage;
	timers: Timers;
	// Wall-clock milliseconds since the epoch.
	clock: () => number;
	policy: () => UpdatePolicy;
	setStatus: (message: Message) => void;
	shownError: (e: unknown) => string;
}

// What keeps an automatic download waiting: an export, an import, automatic tagging (or its
// preparation) or a face scan.
export interface PageWork {
	exporting: boolean;
	importing: boolean;
	autoTags: Pick<AutoTagStatus, 'running' | 'preparing'> | null;
	faceScanRunning: boolean;
}

export function pageIdle(w: PageWork): boolean {
	return !w.exporting && !w.importing && !w.autoTags?.running && !w.autoTags?.preparing && !w.faceScanRunning;
}

export function downloadPercent(downloaded: number, total: number | null): number {
	if (!total || total <= 0) return UNKNOWN_TOTAL_PERCENT;
	return Math.min(100, (downloaded * 100) / total);
}

export class UpdateFlow {
	lastCheck = $state<number | null>(null);
	readyDismissed = $state(false);
	#quiescing = $state(false);
	#downloadStarting = false;
	#timer: unknown = null;
	#closed = false;

	constructor(private readonly d: UpdateFlowDeps) {}

	get phase(): PagePhase {
		return this.#quiescing && this.d.state.status.phase === 'ready' ? 'quiescing' : this.d.state.status.phase;
	}

	// At start: the stored time of the last successful check, when it is one.
	readLastCheck(): void {
		try {
			const n = Number(this.d.storage().getItem(LAST_CHECK_KEY));
			this.lastCheck = Number.isFinite(n) && n > 0 ? n : null;
		} catch (e) {
			logFailure('reading the time of the last check')(e);
			this.lastCheck = null;
		}
	}

	async check(manual: boolean): Promise<void> {
		const { state } = this.d;
		if (manual) this.readyDismissed = false;
		const phase = this.phase;
		if (phase === 'checking' || phase === 'downloading' || phase === 'quiescing') return;
		const before = state.status;
		state.set({ ...before, phase: 'checking', error: null });
		try {
			const status = await this.d.commands.checkUpdate(!manual);
			if (this.#closed) return;
			state.set(status);
			this.lastCheck = this.d.clock();
			try {
				this.d.storage().setItem(LAST_CHECK_KEY, String(this.lastCheck));
			} catch (e) {
				logFailure('keeping the time of the check')(e);
			}
			if (manual && status.phase === 'idle') this.d.setStatus({ key: 'page.update.current' });
		} catch (e) {
			if (this.#closed) return;
			if (!manual) logFailure('the background update check')(e);
			const error = this.d.shownError(e);
			if (!manual || notInBuild(e)) state.set(before);
			else state.set({ ...state.status, phase: 'error', error });
			if (manual) this.d.setStatus({ key: 'page.update.checkFailed', params: { error } });
		}
	}

	// After startup_ready: nothing under the manual policy; else the first silent check a
	// day after the last one (30 s after start when that is longer ago), then daily.
	startSchedule(): void {
		if (this.d.policy() === 'manual') return;
		const now = this.d.clock();
		const since = this.lastCheck === null ? Infinity : now - this.lastCheck;
		this.#schedule(since >= 0 && since < DAY_MS ? DAY_MS - since : FIRST_CHECK_MS);
	}

	#schedule(ms: number): void {
		if (this.#closed) return;
		this.#timer = this.d.timers.setTimeout(() => {
			this.#timer = null;
			if (this.d.policy() !== 'manual') void this.check(false);
			this.#schedule(DAY_MS);
		}, ms);
	}

	// The policy left "manual": one silent check at once.
	policyChanged(before: UpdatePolicy, after: UpdatePolicy): void {
		if (before === 'manual' && after !== 'manual') void this.check(false);
	}

	// Called whenever what it depends on changes: downloads by itself under "automatic"
	// once the page is idle.
	autoDownload(idle: boolean): void {
		if (this.phase === 'available' && this.d.policy() === 'automatic' && idle) void this.download();
	}

	async download(): Promise<void> {
		if (this.#downloadStarting || this.phase !== 'available') return;
		this.#downloadStarting = true;
		const { state } = this.d;
		try {
			await this.d.commands.downloadUpdate();
			state.set({ ...state.status, phase: 'downloading', downloadedBytes: 0, totalBytes: null, error: null });
		} catch (e) {
			state.set({ ...state.status, phase: 'error', error: this.d.shownError(e) });
		} finally {
			this.#downloadStarting = false;
		}
	}

	async cancel(): Promise<void> {
		const { state } = this.d;
		try {
			await this.d.commands.cancelUpdateDownload();
			state.set(await this.d.commands.updateStatus());
		} catch (e) {
			state.set({ ...state.status, phase: 'error', error: this.d.shownError(e) });
		}
	}

	// The viewer's pending edit is saved first; the back end then shuts down in order and
	// the page installs on its signal.
	async restart(blocked: boolean, flush: () => Promise<void>): Promise<void> {
		if (blocked || this.phase !== 'ready') return;
		try {
			await flush();
		} catch (e) {
			this.d.setStatus({ key: 'page.msg.editSave', params: { error: this.d.shownError(e) } });
			return;
		}
		this.#quiescing = true;
		try {
			await this.d.commands.prepareUpdateInstall();
		} catch (e) {
			this.#quiescing = false;
			this.d.state.set({ ...this.d.state.status, phase: 'error', error: this.d.shownError(e) });
		}
	}

	dismissError(): void {
		this.d.state.set({ ...this.d.state.status, phase: 'idle', error: null });
	}

	get noticeShown(): boolean {
		const p = this.phase;
		return p === 'available' || p === 'downloading' || p === 'quiescing' || p === 'error' || (p === 'ready' && !this.readyDismissed);
	}

	close(): void {
		this.#closed = true;
		if (this.#timer !== null) this.d.timers.clearTimeout(this.#timer);
		this.#timer = null;
	}
}
