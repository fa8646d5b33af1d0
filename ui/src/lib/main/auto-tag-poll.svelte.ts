// The automatic-tag status, asked for while the page is open: every 400 ms while the
// model is prepared or photos are tagged, else every 1.5 s. One question at a time; a
// failed one keeps the last status.
import type { AutoTagStatus } from '$lib/backend-types';
import type { Timers } from '$lib/library/timers';

export const AUTO_TAG_BUSY_MS = 400;
export const AUTO_TAG_IDLE_MS = 1500;

export class AutoTagPoll {
	status = $state<AutoTagStatus | null>(null);
	#running = false;
	#inFlight = false;
	#timer: unknown = null;

	constructor(
		private readonly query: () => Promise<AutoTagStatus>,
		private readonly timers: Timers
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
			this.status = await this.query();
		} catch {
			/* the last status stays */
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
