// The notices of background work on the main page: which roots are being scanned, the
// scan notice (a file was added, or a folder could not be scanned or watched) and the
// video-thumbnail notice. While a root is scanned the scan's own progress speaks; a
// notice of an added file or a failure waits for the quiet. A finished video notice
// stays 7 s after the last video, then starts counting again from zero.
import type { WorkerPhase } from '$lib/backend-types';
import type { ScanFileAdded } from '$lib/events';
import { addedNoticeMs, scanFailureNotice, VideoThumbNotice, type ScanFailure, type ScanNotice, type VideoItem, type VideoPhase } from '$lib/library/notices';
import type { Timers } from '$lib/library/timers';
import { pathKey } from '$lib/path-key';

export const FAILURE_NOTICE_MS = 9000;
export const VIDEO_RESET_MS = 7000;

// What the notices view shows of the video notice.
export interface VideoNoticeView {
	shown: boolean;
	last: VideoItem | null;
	stored: number;
	failed: number;
	thumbnailPhase: WorkerPhase;
	inProgress: number;
}

export class ScanNotices {
	activeRoots = $state.raw(new Set<string>());
	scan = $state<ScanNotice | null>(null);
	previewFailed = $state(false);
	readonly #video = new VideoThumbNotice();
	// Counts changes of the video notice (a plain object) for the views that show it.
	#videoTick = $state(0);
	#hideTimer: unknown = null;
	#videoResetTimer: unknown = null;

	constructor(private readonly timers: Timers) {}

	// A root's scan started or finished. A new scan ends an "added" notice.
	scanProgress(root: string | undefined, finished: boolean): void {
		const key = pathKey(root ?? '');
		const next = new Set(this.activeRoots);
		if (finished) next.delete(key);
		else {
			if (!next.has(key) && this.scan?.kind === 'added') this.scan = null;
			next.add(key);
		}
		this.activeRoots = next;
	}

	fileAdded(e: ScanFileAdded): void {
		if (this.activeRoots.size === 0) this.#show({ kind: 'added', event: e }, addedNoticeMs(e));
	}

	failure(f: ScanFailure): void {
		if (this.activeRoots.size > 0) return;
		this.#show(scanFailureNotice(this.scan, f), FAILURE_NOTICE_MS);
	}

	// Thumbnails arrived: the added file's preview may load now.
	thumbsReady(ids: readonly number[]): void {
		if (this.scan?.kind === 'added' && ids.includes(this.scan.event.media_id)) this.previewFailed = false;
	}

	dismiss(): void {
		this.scan = null;
	}

	previewLoadFailed(): void {
		this.previewFailed = true;
	}

	videoProgress(p: { id: number; filename: string; phase: VideoPhase }): void {
		if (p.phase === 'generating' || p.phase === 'previewReady') this.#cancelVideoReset();
		const restart = this.#video.apply(p);
		if (restart && this.activeRoots.size === 0) {
			this.#cancelVideoReset();
			this.#videoResetTimer = this.timers.setTimeout(() => {
				if (this.#video.items.length === 0 && this.activeRoots.size === 0) this.#video.reset();
				this.#videoTick += 1;
			}, VIDEO_RESET_MS);
		}
		this.#videoTick += 1;
	}

	// Shown while thumbnails are paused, while a video is in progress or failed, or
	// (after the last one was stored) while a scan runs.
	videoView(thumbnailPhase: WorkerPhase): VideoNoticeView {
		void this.#videoTick;
		const last = this.#video.last;
		return {
			shown: thumbnailPhase !== 'running' || (last !== null && (last.phase !== 'stored' || this.activeRoots.size > 0)),
			last,
			stored: this.#video.stored.size,
			failed: this.#video.failed.size,
			thumbnailPhase,
			inProgress: this.#video.items.length
		};
	}

	// A new import starts: the video notice starts counting from zero unless a video is
	// still in progress, whose notice then stays.
	importStarting(): void {
		if (this.#video.items.length > 0) this.#cancelVideoReset();
		else this.#resetVideo();
	}

	// After the last root finished: the video notice starts again from zero this much
	// later, unless a video is in progress then.
	resetVideoLater(ms: number): void {
		this.#cancelVideoReset();
		this.#videoResetTimer = this.timers.setTimeout(() => {
			this.#videoResetTimer = null;
			if (this.#video.items.length === 0) this.#resetVideo();
		}, ms);
	}

	isVideoInProgress(id: number): boolean {
		void this.#videoTick;
		return this.#video.items.some((i) => i.id === id);
	}

	// The video the import card shows: the newest one whose preview frame is ready, else
	// the last one when it was stored.
	videoPreview(): { id: number; filename: string; stored: boolean } | null {
		void this.#videoTick;
		const ready = this.#video.items.filter((i) => i.phase === 'previewReady').at(-1);
		if (ready) return { id: ready.id, filename: ready.filename, stored: false };
		const last = this.#video.last;
		return last?.phase === 'stored' ? { id: last.id, filename: last.filename, stored: true } : null;
	}

	close(): void {
		if (this.#hideTimer !== null) this.timers.clearTimeout(this.#hideTimer);
		this.#cancelVideoReset();
	}

	#resetVideo(): void {
		this.#video.reset();
		this.#videoTick += 1;
	}

	#show(notice: ScanNotice, ms: number): void {
		this.scan = notice;
		this.previewFailed = false;
		if (this.#hideTimer !== null) this.timers.clearTimeout(this.#hideTimer);
		this.#hideTimer = this.timers.setTimeout(() => (this.scan = null), ms);
	}

	#cancelVideoReset(): void {
		if (this.#videoResetTimer !== null) this.timers.clearTimeout(this.#videoResetTimer);
		this.#videoResetTimer = null;
	}
}
