// The notices of background work below the grid: the scan notice (a file was added, or
// a folder could not be scanned or watched) and the video-thumbnail notice.
import type { ScanFileAdded } from '$lib/events';

export interface ScanFailure {
	root: string;
	kind: 'scan' | 'watch';
	message: string;
}

export type ScanNotice =
	| { kind: 'added'; event: ScanFileAdded }
	| { kind: 'error'; event: ScanFailure; related: string[] };

export function addedNoticeMs(e: Pick<ScanFileAdded, 'failed' | 'finished'>): number {
	return e.failed ? 9000 : e.finished ? 5000 : 9000;
}

// A failure after an error notice merges with it: the new failure is shown with its own
// message, and the earlier messages (once each, in order) are listed as related. A new
// message equal to an earlier one is not listed twice.
export function scanFailureNotice(current: ScanNotice | null, failure: ScanFailure): ScanNotice {
	if (current?.kind !== 'error') return { kind: 'error', event: failure, related: [] };
	const earlier = [...current.related, current.event.message].filter((m) => m !== failure.message);
	const related = earlier.filter((m, i) => earlier.indexOf(m) === i);
	return { kind: 'error', event: failure, related };
}

export type VideoPhase = 'generating' | 'previewReady' | 'failed' | 'stored';
export interface VideoItem {
	id: number;
	filename: string;
	phase: VideoPhase;
}

export class VideoThumbNotice {
	items: VideoItem[] = [];
	last: VideoItem | null = null;
	stored = new Set<number>();
	failed = new Set<number>();

	// Returns true when the reset timer should (re)start: a video ended and none is in progress.
	apply(e: VideoItem): boolean {
		this.items = this.items.filter((i) => i.id !== e.id);
		if (e.phase === 'generating' || e.phase === 'previewReady') this.items.push(e);
		this.last = this.items.length > 0 ? this.items[this.items.length - 1] : e;
		if (e.phase === 'stored') this.stored.add(e.id);
		if (e.phase === 'failed') this.failed.add(e.id);
		return (e.phase === 'failed' || e.phase === 'stored') && this.items.length === 0;
	}

	reset(): void {
		this.items = [];
		this.last = null;
		this.stored.clear();
		this.failed.clear();
	}
}
