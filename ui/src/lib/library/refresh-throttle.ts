// The throttled refresh that change signals from the back end ask for: at most one run
// at a time, each starting at least 500 ms after the previous one started; requests
// while one runs make exactly one more run after it, and a scheduled run covers them.
import type { Timers } from './timers';
import { logFailure } from '$lib/quiet-failure';

export const REFRESH_GAP_MS = 500;

export class RefreshThrottle {
	#timer: unknown = null;
	#running = false;
	#again = false;
	#lastStart = -Infinity;
	#closed = false;

	constructor(
		private readonly run: () => Promise<void>,
		private readonly timers: Timers
	) {}

	// A scheduled run covers the request; a running one gets exactly one more after it.
	request(): void {
		if (this.#closed || this.#timer !== null) return;
		if (this.#running) {
			this.#again = true;
			return;
		}
		this.#schedule();
	}

	// A removal from the page: the scheduled run is dropped and the 500 ms start again.
	cancelAndRestartWindow(): void {
		if (this.#timer !== null) this.timers.clearTimeout(this.#timer);
		this.#timer = null;
		this.#again = false;
		this.#lastStart = this.timers.now();
	}

	close(): void {
		this.#closed = true;
		if (this.#timer !== null) this.timers.clearTimeout(this.#timer);
		this.#timer = null;
	}

	#schedule(): void {
		const wait = Math.max(0, this.#lastStart + REFRESH_GAP_MS - this.timers.now());
		this.#timer = this.timers.setTimeout(() => void this.#fire(), wait);
	}

	async #fire(): Promise<void> {
		this.#timer = null;
		if (this.#closed) return;
		this.#running = true;
		this.#lastStart = this.timers.now();
		try {
			await this.run();
		} catch (e) {
			// The run shows its own failures; this one it did not expect. The next signal tries again.
			logFailure('the throttled refresh')(e);
		} finally {
			this.#running = false;
			if (this.#again && !this.#closed) {
				this.#again = false;
				this.#schedule();
			}
		}
	}
}

// The notice that the user is busy (at most once per 100 ms) and the interactive
// throttle (on at the first wheel or press, off 700 ms after the last one).
export class InteractionSignals {
	#lastNotice = -Infinity;
	#throttleOn = false;
	#offTimer: unknown = null;
	#setThrottle: ((active: boolean) => void) | null = null;

	constructor(
		private readonly notify: () => void,
		private readonly timers: Timers
	) {}

	// Only when the back end was started with the interactive worker limit.
	enableThrottle(set: (active: boolean) => void): void {
		this.#setThrottle = set;
	}

	notice(): void {
		const now = this.timers.now();
		if (now - this.#lastNotice < 100) return;
		this.#lastNotice = now;
		this.notify();
	}

	// Wheel and pointer-down.
	busy(): void {
		this.notice();
		const set = this.#setThrottle;
		if (!set) return;
		if (!this.#throttleOn) {
			this.#throttleOn = true;
			set(true);
		}
		if (this.#offTimer !== null) this.timers.clearTimeout(this.#offTimer);
		this.#offTimer = this.timers.setTimeout(() => {
			this.#offTimer = null;
			this.#throttleOn = false;
			set(false);
		}, 700);
	}

	close(): void {
		if (this.#offTimer !== null) this.timers.clearTimeout(this.#offTimer);
		this.#offTimer = null;
	}
}
