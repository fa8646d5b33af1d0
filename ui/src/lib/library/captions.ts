// Captions under the thumbnails: the cache of caption rows, how missing ones are asked
// for (in chunks of the back end's limit, 100 ms after the view settles, dropped when a
// newer fetch starts) and the text each setting shows.
import type { CaptionRow } from '$lib/backend-types';
import type { Locale } from '$lib/i18n/catalogue';
import { joinList } from '$lib/i18n/format';
import type { ThumbnailLabel } from '$lib/options';
import type { Timers } from './timers';
import { RequestCounter } from '$lib/guards';
import { logFailure } from '$lib/quiet-failure';

export const CAPTION_CHUNK = 512;
export const CAPTION_CACHE_FLOOR = 4000;

const EMPTY = 'empty' as const;
export type CaptionEntry = CaptionRow | typeof EMPTY;

export function chunked<T>(items: readonly T[], size: number): T[][] {
	const out: T[][] = [];
	for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
	return out;
}

export function captionText(entry: CaptionEntry | undefined, setting: ThumbnailLabel, locale: Locale): string {
	if (!entry || entry === EMPTY || setting === 'none') return '';
	if (setting === 'filename') return entry.filename;
	if (setting === 'resolution') return entry.width && entry.height ? `${entry.width}×${entry.height}` : '';
	return joinList((entry.tags ?? []).filter((t) => typeof t === 'string' && t !== ''), locale);
}

export type CaptionQuery = (ids: number[], tags: { locale: Locale } | undefined) => Promise<CaptionRow[]>;

export class CaptionCache {
	#entries = new Map<number, CaptionEntry>();
	readonly #requests = new RequestCounter();
	#timer: unknown = null;

	constructor(
		private readonly query: CaptionQuery,
		private readonly timers: Timers,
		private readonly changed: () => void
	) {}

	get(id: number): CaptionEntry | undefined {
		return this.#entries.get(id);
	}

	get size(): number {
		return this.#entries.size;
	}

	invalidateAll(): void {
		this.#entries.clear();
	}

	invalidate(ids: Iterable<number>): void {
		for (const id of ids) this.#entries.delete(id);
	}

	// Runs whenever the setting, the locale, an invalidation or the drawn rows change.
	fetch(wanted: readonly number[], setting: ThumbnailLabel, locale: Locale): void {
		const generation = this.#requests.next();
		if (this.#timer !== null) this.timers.clearTimeout(this.#timer);
		this.#timer = null;
		if (setting === 'none') return;
		const bound = Math.max(CAPTION_CACHE_FLOOR, wanted.length);
		const missing = wanted.filter((id) => !this.#entries.has(id));
		if (missing.length === 0) return;
		this.#timer = this.timers.setTimeout(() => {
			this.#timer = null;
			void this.#run(generation, missing, new Set(wanted), bound, setting === 'tags' ? { locale } : undefined);
		}, 100);
	}

	async #run(generation: number, missing: number[], wanted: Set<number>, bound: number, tags: { locale: Locale } | undefined): Promise<void> {
		for (const chunk of chunked(missing, CAPTION_CHUNK)) {
			let rows: CaptionRow[];
			try {
				rows = await this.query(chunk, tags);
			} catch (e) {
				// The cells stay without captions until the next view asks again.
				logFailure('thumbnail_labels')(e);
				return;
			}
			if (!this.#requests.isCurrent(generation)) return;
			for (const id of chunk) this.#entries.set(id, EMPTY);
			for (const row of rows) if (row && typeof row.id === 'number') this.#entries.set(row.id, row);
			for (const id of [...this.#entries.keys()]) {
				if (this.#entries.size <= bound) break;
				if (!wanted.has(id)) this.#entries.delete(id);
			}
			this.changed();
		}
	}

	close(): void {
		this.#requests.invalidate();
		if (this.#timer !== null) this.timers.clearTimeout(this.#timer);
		this.#timer = null;
	}
}
