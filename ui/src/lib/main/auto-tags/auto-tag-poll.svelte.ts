// The automatic-tag status, asked for while the page is open: every 400 ms while the
// model is prepared or photos are tagged, else every 1.5 s. One question at a time; a
// failed one keeps the last status. When a scan has ended (or its count moved while
// nothing runs) the page is told, so that it reloads its views.
import { scanFinished } from '$lib/auto-tags/auto-tags-view.svelte';
import type { AutoTagStatus } from '$lib/backend-types';
import type { Timers } from '$lib/library/timers';
import { logFailure } from '$lib/quiet-failure';

// What the page assumes until the first status arrives: nothing prepared, nothing running.
export const UNKNOWN_AUTO_TAG_STATUS: AutoTagStatus = {
	ready: false,
	preparing: false,
	running: false,
	queued: false,
	done: 0,
	total: 0,
	failed: 0,
	skipped: 0,
	not_image: 0,
	current_file: null,
	message: null,
	device: null,
	prepare_stage: null,
	prepare_done: 0,
	prepare_total: null,
	prepare_unit: null
};

export const AUTO_TAG_BUSY_MS = 400;
export const AUTO_TAG_IDLE_MS = 1500;

export class AutoTagPoll {
	status = $state<AutoTagStatus | null>(null);
	#running = false;
	#inFlight = false;
	#timer: unknown = null;

	constructor(
		private readonly query: () => Promise<AutoTagStatus>,
		private readonly timers: Timers,
		private readonly onScanFinished: () => void = () => {}
	) {}

	start(): void {
		this.#running = true;
		void this.poll();
	}

	async poll(): Promise<void> {
		this.#timer = null;
		if (!this.#running || this.#inFlight) return;
		this.#inFlight = true;
		try {
			const previous = this.status;
			this.status = await this.query();
			if (scanFinished(previous, this.status)) this.onScanFinished();
		} catch (e) {
			// The last status stays; the next poll tries again.
			logFailure('auto_tag_status')(e);
		} finally {
			this.#inFlight = false;
		}
		if (!this.#running) return;
		const busy = this.status?.preparing || this.status?.running;
		this.#timer = this.timers.setTimeout(() => void this.poll(), busy ? AUTO_TAG_BUSY_MS : AUTO_TAG_IDLE_MS);
	}

	stop(): void {
		this.#running = false;
		if (this.#timer !== null) this.timers.clearTimeout(this.#timer);
		this.#timer = null;
	}
}
