// The animated preview of a video under the pointer: 300 ms after the pointer enters,
// the sample duration is looked up (cached for 128 videos), the sprite sheet is loaded,
// and its 16 frames play in turn until the pointer leaves.
import type { MediaInfo } from '$lib/backend-types';
import { BoundedCache, frameInterval, HOVER_DELAY_MS, sampleDuration, DEFAULT_SAMPLE_MS } from './thumbs';
import type { Timers } from './timers';
import { logFailure } from '$lib/quiet-failure';
import { RequestCounter } from '$lib/guards';

export class HoverPreview {
	id = $state<number | null>(null);
	frame = $state(0);
	readonly #requests = new RequestCounter();
	#startTimer: unknown = null;
	#frameTimer: unknown = null;
	readonly durations = new BoundedCache<number, number>(128);

	constructor(
		private readonly mediaInfo: (id: number) => Promise<Pick<MediaInfo, 'sample_duration_ms' | 'duration_ms'> | null>,
		// Resolves once the sprite at `url` has loaded (rejects when it cannot).
		private readonly loadSprite: (url: string) => Promise<void>,
		private readonly timers: Timers
	) {}

	enter(id: number, spriteUrl: string): void {
		this.stop();
		const generation = this.#requests.latest();
		this.#startTimer = this.timers.setTimeout(async () => {
			this.#startTimer = null;
			let duration = this.durations.get(id);
			if (duration === undefined) {
				try {
					duration = sampleDuration(await this.mediaInfo(id));
				} catch {
					duration = DEFAULT_SAMPLE_MS;
				}
				this.durations.set(id, duration);
			}
			if (!this.#requests.isCurrent(generation)) return;
			try {
				await this.loadSprite(spriteUrl);
			} catch (e) {
				// No scrub preview; the cell keeps its thumbnail.
				logFailure('the scrub sprite')(e);
				return;
			}
			if (!this.#requests.isCurrent(generation)) return;
			this.id = id;
			this.frame = 0;
			const step = frameInterval(duration);
			const advance = () => {
				if (!this.#requests.isCurrent(generation)) return;
				this.frame = (this.frame + 1) % 16;
				this.#frameTimer = this.timers.setTimeout(advance, step);
			};
			this.#frameTimer = this.timers.setTimeout(advance, step);
		}, HOVER_DELAY_MS);
	}

	stop(): void {
		this.#requests.invalidate();
		if (this.#startTimer !== null) this.timers.clearTimeout(this.#startTimer);
		if (this.#frameTimer !== null) this.timers.clearTimeout(this.#frameTimer);
		this.#startTimer = null;
		this.#frameTimer = null;
		this.id = null;
	}

	forget(ids: Iterable<number>): void {
		for (const id of ids) this.durations.delete(id);
	}
}

// The sprite loader of the page: resolves once the browser has the picture.
export function loadImage(url: string): Promise<void> {
	return new Promise((resolve, reject) => {
		const img = new Image();
		img.onload = () => resolve();
		img.onerror = () => reject(new Error(`could not load ${url}`));
		img.src = url;
	});
}
