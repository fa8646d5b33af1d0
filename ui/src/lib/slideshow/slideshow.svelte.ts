// The slideshow's course: which item is shown, when it moves on (a photo after the display
// time, a video when it ends, an item that cannot be shown after 1200 ms), stepping and
// looping, play and pause, and the next photo fetched ahead into an object URL. Photos come
// from the print protocol, so saved edits and rotation are applied. The view (Slideshow.svelte)
// draws this state, reports the picture's and the video's events and hands over its video.
import type { Id, MediaInfo, PrepareVideoReply } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import type { Timers } from '$lib/library/timers';
import { VIDEO_TYPE_CHOICES, type SlideshowOptions } from '$lib/options';
import { slideshowPhotoUrl } from '$lib/protocol-urls';
import { logFailure } from '$lib/quiet-failure';

export const ERROR_DELAY_MS = 1200;
const VIDEO_EXTENSIONS = VIDEO_TYPE_CHOICES.map(([, ext]) => ext);

export function isVideoName(filename: string): boolean {
	const name = filename.toLowerCase();
	return VIDEO_EXTENSIONS.some((ext) => name.endsWith(ext));
}

// The time each photo stays: the option's seconds (5 when 0 or not a number), at least 1.
export function displayTimeMs(intervalSeconds: unknown): number {
	const n = Number(intervalSeconds);
	return Math.max(1, Number.isFinite(n) && n !== 0 ? n : 5) * 1000;
}

// What the slideshow needs of the shown video element.
export interface VideoControl {
	play(): Promise<void>;
	pause(): void;
	currentTime: number;
	readonly paused: boolean;
	readonly ended: boolean;
}

export interface PhotoBuffer {
	id: Id;
	url: string;
}

export interface SlideshowDeps {
	commands: Pick<Commands, 'mediaInfo' | 'prepareVideo'>;
	timers: Timers;
	// The photo's bytes; rejects when the reply is not a success or the fetch was cancelled.
	fetchPhoto: (url: string, signal: AbortSignal) => Promise<Blob>;
	createObjectURL: (blob: Blob) => string;
	revokeObjectURL: (url: string) => void;
}

export type SlideshowKeyAction = 'close' | 'swallow' | 'next' | 'previous' | 'toggle';

// Keys on the overlay: Escape leaves full screen first (the browser does it), then closes.
export function slideshowKey(e: { key: string; code: string; altKey: boolean; ctrlKey: boolean; metaKey: boolean }, fullscreen: boolean): SlideshowKeyAction | null {
	if (e.altKey || e.ctrlKey || e.metaKey) return null;
	if (e.key === 'Escape') return fullscreen ? 'swallow' : 'close';
	if (e.key === 'ArrowRight') return 'next';
	if (e.key === 'ArrowLeft') return 'previous';
	if (e.code === 'Space') return 'toggle';
	return null;
}

export class SlideshowState {
	index = $state(0);
	info = $state.raw<MediaInfo | null>(null);
	loaded = $state(false);
	failed = $state(false);
	videoReady = $state(false);
	needsManualPlay = $state(false);
	videoPaused = $state(false);
	playing = $state(true);
	current = $state.raw<PhotoBuffer | null>(null);
	preloaded = $state.raw<PhotoBuffer | null>(null);
	// Counted up each time the photo timer starts (the progress bar restarts with it).
	timerRun = $state(0);

	readonly #shows = new RequestCounter();
	#timer: unknown = null;
	#video: VideoControl | null = null;
	readonly #preloads = new RequestCounter();
	#preloadAbort: AbortController | null = null;
	#closed = false;

	constructor(
		private readonly ids: readonly Id[],
		private readonly options: SlideshowOptions,
		private readonly d: SlideshowDeps
	) {}

	get displayMs(): number {
		return displayTimeMs(this.options.interval_seconds);
	}

	get currentId(): Id | undefined {
		return this.ids[this.index];
	}

	get isVideo(): boolean {
		return this.info !== null && isVideoName(this.info.filename);
	}

	// The source of the shown photo: the fetched-ahead copy when it is this photo's.
	get photoSource(): string | null {
		const id = this.currentId;
		if (id === undefined) return null;
		return this.current?.id === id ? this.current.url : slideshowPhotoUrl(id);
	}

	get atFirst(): boolean {
		return this.index <= 0 && !this.options.loop;
	}

	get atLast(): boolean {
		return this.index >= this.ids.length - 1 && !this.options.loop;
	}

	start(): void {
		void this.#show();
	}

	// ---- timers ----

	#stopTimer(): void {
		if (this.#timer !== null) this.d.timers.clearTimeout(this.#timer);
		this.#timer = null;
	}

	#startTimer(ms: number): void {
		this.#stopTimer();
		this.#timer = this.d.timers.setTimeout(() => {
			this.#timer = null;
			this.step(1);
		}, ms);
	}

	#startPhotoTimer(): void {
		if (!this.playing || !this.loaded || this.isVideo) return;
		this.timerRun += 1;
		this.#startTimer(this.displayMs);
	}

	#startErrorTimer(): void {
		if (this.playing) this.#startTimer(ERROR_DELAY_MS);
	}

	// ---- showing ----

	async #show(): Promise<void> {
		const generation = this.#shows.next();
		this.#stopTimer();
		this.info = null;
		this.loaded = false;
		this.failed = false;
		this.videoReady = false;
		this.needsManualPlay = false;
		this.videoPaused = false;
		const id = this.currentId;
		if (id === undefined) return;
		let info: MediaInfo | null;
		try {
			info = await this.d.commands.mediaInfo(id);
		} catch {
			info = null;
		}
		if (!this.#shows.isCurrent(generation)) return;
		if (!info || typeof info !== 'object') {
			this.failed = true;
			this.loaded = true;
			if (this.playing) {
				this.timerRun += 1;
				this.#startTimer(this.displayMs);
			}
			return;
		}
		this.info = info;
		if (!isVideoName(info.filename)) return;
		let reply: PrepareVideoReply | 'unsupported';
		try {
			reply = await this.d.commands.prepareVideo(id);
		} catch {
			reply = 'unsupported';
		}
		if (!this.#shows.isCurrent(generation)) return;
		this.videoReady = reply !== 'unsupported';
		this.failed = !this.videoReady;
		if (!this.videoReady) this.#startErrorTimer();
		else void this.#preload();
	}

	// ---- events of the shown photo and video ----

	photoLoaded(): void {
		this.loaded = true;
		this.failed = false;
		this.#startPhotoTimer();
		void this.#preload();
	}

	photoFailed(): void {
		this.failed = true;
		this.loaded = true;
		if (this.playing) {
			this.timerRun += 1;
			this.#startTimer(this.displayMs);
		}
		void this.#preload();
	}

	attachVideo(video: VideoControl | null): void {
		this.#video = video;
	}

	videoCanPlay(): void {
		this.needsManualPlay = false;
		if (this.playing) this.#playVideo();
	}

	#playVideo(): void {
		const video = this.#video;
		if (!video) return;
		video.play().then(
			() => {
				this.needsManualPlay = false;
				this.videoPaused = false;
			},
			() => (this.needsManualPlay = true)
		);
	}

	videoPlayed(): void {
		this.videoPaused = false;
	}

	videoPausedEvent(): void {
		if (!this.#video?.ended) this.videoPaused = true;
	}

	videoEnded(): void {
		this.videoPaused = true;
		this.step(1);
	}

	videoFailed(): void {
		this.failed = true;
		this.#startErrorTimer();
	}

	// ---- stepping ----

	step(delta: number): void {
		const n = this.ids.length;
		if (n === 0) return;
		const t = this.index + delta;
		if (t < 0 || t >= n) {
			if (!this.options.loop) {
				if (delta > 0) {
					this.playing = false;
					this.#stopTimer();
				}
				return;
			}
			this.goTo(t < 0 ? n - 1 : 0);
			return;
		}
		this.goTo(t);
	}

	goTo(t: number): void {
		if (t === this.index) {
			if (this.isVideo && this.videoReady) {
				if (this.#video) this.#video.currentTime = 0;
				if (this.playing) this.#playVideo();
			} else if (this.loaded && !this.failed) {
				this.#startPhotoTimer();
			} else if (this.failed) {
				this.#startErrorTimer();
			}
			return;
		}
		const id = this.ids[t];
		if (this.current && this.current.id !== id) {
			this.d.revokeObjectURL(this.current.url);
			this.current = null;
		}
		if (this.preloaded && this.preloaded.id === id) {
			this.current = this.preloaded;
			this.preloaded = null;
		}
		this.index = t;
		void this.#show();
	}

	// Play/Pause: a shown video plays or pauses itself; otherwise the show does.
	togglePlay(): void {
		const video = this.#video;
		if (video && this.isVideo && this.videoReady) {
			if (video.paused) this.#playVideo();
			else {
				video.pause();
				this.videoPaused = true;
			}
			return;
		}
		this.playing = !this.playing;
		if (!this.playing) {
			this.#stopTimer();
			return;
		}
		if (this.failed) this.#startErrorTimer();
		else this.#startPhotoTimer();
	}

	// The label of the Play/Pause button: "play" or "pause".
	get playLabel(): 'play' | 'pause' {
		if (this.#video && this.isVideo && this.videoReady) return this.videoPaused ? 'play' : 'pause';
		return this.playing ? 'pause' : 'play';
	}

	// ---- fetching the next photo ahead ----

	#nextIndex(): number | null {
		const next = this.index + 1;
		if (next < this.ids.length) return next;
		return this.options.loop && this.ids.length > 0 ? 0 : null;
	}

	#currentReady(): boolean {
		return this.isVideo ? this.videoReady : this.loaded;
	}

	async #preload(): Promise<void> {
		const run = this.#preloads.next();
		this.#preloadAbort?.abort();
		this.#preloadAbort = null;
		const next = this.#nextIndex();
		const id = next === null ? undefined : this.ids[next];
		if (id === undefined || id === this.currentId || !this.#currentReady()) return;
		if (this.preloaded?.id === id) return;
		if (this.preloaded) {
			this.d.revokeObjectURL(this.preloaded.url);
			this.preloaded = null;
		}
		const generation = this.#shows.latest();
		let info: MediaInfo | null;
		try {
			info = await this.d.commands.mediaInfo(id);
		} catch (e) {
			// Not fetched ahead: the photo loads when it is shown, and says so if it fails then.
			logFailure('media_info ahead')(e);
			return;
		}
		if (!this.#preloads.isCurrent(run) || !this.#shows.isCurrent(generation) || !info || isVideoName(info.filename)) return;
		const abort = new AbortController();
		this.#preloadAbort = abort;
		let blob: Blob;
		try {
			blob = await this.d.fetchPhoto(slideshowPhotoUrl(id), abort.signal);
		} catch (e) {
			if (!abort.signal.aborted) logFailure('fetching the next photo ahead')(e);
			return;
		}
		const url = this.d.createObjectURL(blob);
		const stillNext = (() => {
			const n = this.#nextIndex();
			return n !== null && this.ids[n] === id;
		})();
		if (abort.signal.aborted || this.#closed || !this.#preloads.isCurrent(run) || !this.#shows.isCurrent(generation) || !stillNext) {
			this.d.revokeObjectURL(url);
			return;
		}
		this.preloaded = { id, url };
	}

	close(): void {
		this.#closed = true;
		this.#shows.invalidate();
		this.#preloads.invalidate();
		this.#stopTimer();
		this.#preloadAbort?.abort();
		if (this.current) this.d.revokeObjectURL(this.current.url);
		if (this.preloaded) this.d.revokeObjectURL(this.preloaded.url);
		this.current = null;
		this.preloaded = null;
		this.#video = null;
	}
}
