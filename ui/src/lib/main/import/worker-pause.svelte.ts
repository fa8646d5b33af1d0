// The pause state of the import and the thumbnail workers as the page shows it. Events
// and queries both deliver it; only a newer revision is taken. While a worker is
// pausing, the state is asked for every 300 ms until it settles (the back end sends no
// event for the moment the pause takes hold), and not while the page is closed or the
// program shuts down.
import type { WorkerPauseStatus } from '$lib/backend-types';
import { isNewerRevision } from '$lib/guards';
import { errorText } from '$lib/i18n/format';
import type { Timers } from '$lib/library/timers';
import { logFailure } from '$lib/quiet-failure';

export const PAUSE_POLL_MS = 300;

export class WorkerPause {
	status = $state<WorkerPauseStatus>({ revision: -1, import: { phase: 'running' }, thumbnails: { phase: 'running' } });
	#timer: unknown = null;
	#inFlight = false;

	constructor(
		private readonly query: () => Promise<WorkerPauseStatus>,
		// Mounted and not shutting down.
		private readonly active: () => boolean,
		private readonly timers: Timers
	) {}

	apply(status: WorkerPauseStatus): void {
		if (!isNewerRevision(this.status.revision, status?.revision)) return;
		this.status = status;
		this.pollRule();
	}

	// Starts or ends the poll after anything it depends on changed.
	pollRule(): void {
		const pausing = this.status.import.phase === 'pausing' || this.status.thumbnails.phase === 'pausing';
		if (!this.active() || !pausing) {
			this.#cancel();
			return;
		}
		if (this.#timer !== null || this.#inFlight) return;
		this.#timer = this.timers.setTimeout(() => void this.poll(), PAUSE_POLL_MS);
	}

	async poll(): Promise<void> {
		this.#timer = null;
		this.#inFlight = true;
		try {
			const status = await this.query();
			this.#inFlight = false;
			this.apply(status);
		} catch (e) {
			// The shown phases stay; the next status tries again.
			this.#inFlight = false;
			logFailure('worker_pause_status')(e);
		}
	}

	// The pause buttons: nothing while pausing; running pauses and paused resumes. The
	// reply is taken as a status; a failure is returned as the text to show.
	async toggle(worker: 'import' | 'thumbnails', set: (paused: boolean) => Promise<WorkerPauseStatus>): Promise<string | null> {
		const phase = (worker === 'import' ? this.status.import : this.status.thumbnails).phase;
		if (phase === 'pausing') return null;
		try {
			this.apply(await set(phase !== 'paused'));
			return null;
		} catch (e) {
			return errorText(e);
		}
	}

	close(): void {
		this.#cancel();
	}

	#cancel(): void {
		if (this.#timer !== null) this.timers.clearTimeout(this.#timer);
		this.#timer = null;
	}
}
