// Thumbnails on the page: which ids need a new URL (revision) and why, the order in
// which the back end is asked to build them, and the numbers of the video hover preview.
import type { MediaInfo } from '$lib/backend-types';
import { ThumbRevisions } from '$lib/protocol-urls';
import type { LayoutBlock } from './layout';

export class ThumbState {
	revisions = new ThumbRevisions();
	failed = new Set<number>();
	// Ids whose last grid record had the "edited" flag: their cell shows the rendered edit.
	edited = new Set<number>();
	viewerEdited = new Set<number>();

	// thumbs-ready (its ids load again, also those that had failed).
	ready(ids: Iterable<number>): void {
		const list = [...ids];
		for (const id of list) this.failed.delete(id);
		this.revisions.bump(list);
	}

	// After a successful throttled refresh: the failed ones are tried again.
	retryFailed(): void {
		this.revisions.bump(this.failed);
		this.failed.clear();
	}

	cacheCleared(gridIds: ArrayLike<number>): void {
		this.failed.clear();
		this.revisions.bump(Array.from(gridIds));
	}

	loadFailed(id: number): void {
		this.failed.add(id);
	}
}

// The rendered rows that meet the viewport first, then the rest of the rendered rows,
// each in block and position order.
export function buildOrder(blocks: readonly LayoutBlock[], ids: ArrayLike<number>, scrollTop: number, viewportHeight: number): number[] {
	const inView: number[] = [];
	const around: number[] = [];
	for (const b of blocks) {
		if (b.kind !== 'row') continue;
		const target = b.y + b.height > scrollTop && b.y < scrollTop + viewportHeight ? inView : around;
		for (let i = b.row.start; i < b.row.end && i < ids.length; i++) target.push(ids[i]);
	}
	return inView.concat(around);
}

export const HOVER_DELAY_MS = 300;
export const DEFAULT_SAMPLE_MS = 10000;

export function sampleDuration(info: Pick<MediaInfo, 'sample_duration_ms' | 'duration_ms'> | null): number {
	const d = info?.sample_duration_ms ?? info?.duration_ms ?? DEFAULT_SAMPLE_MS;
	return Math.max(0, Number.isFinite(d) ? d : DEFAULT_SAMPLE_MS);
}

// Sixteen frames over the sample, never faster than one per 80 ms.
export function frameInterval(durationMs: number): number {
	return Math.max(80, durationMs / 16);
}

// The sprite is a 4 × 4 sheet of the box's size.
export function spriteStyle(frame: number, w: number, h: number): string {
	return `background-size: ${4 * w}px ${4 * h}px; background-position: ${-(frame % 4) * w}px ${-Math.floor(frame / 4) * h}px`;
}

// At most `limit` entries; the oldest insertion goes first.
export class BoundedCache<K, V> {
	#map = new Map<K, V>();
	constructor(private readonly limit: number) {}

	get(key: K): V | undefined {
		return this.#map.get(key);
	}

	set(key: K, value: V): void {
		this.#map.delete(key);
		this.#map.set(key, value);
		while (this.#map.size > this.limit) this.#map.delete(this.#map.keys().next().value as K);
	}

	delete(key: K): void {
		this.#map.delete(key);
	}

	get size(): number {
		return this.#map.size;
	}
}
