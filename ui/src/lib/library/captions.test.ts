// Caption rows: chunks, stale replies, the cache bound and the texts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaptionRow } from '$lib/backend-types';
import { CaptionCache, captionText } from './captions';
import { fakeTimers, useFakeClock } from './fake-timers';

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

const row = (id: number, extra: Partial<CaptionRow> = {}): CaptionRow => ({ id, filename: `f${id}.jpg`, width: 40, height: 30, tags: [], ...extra });
const range = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);

describe('CaptionCache', () => {
	it('asks for 1300 missing captions in chunks of 512, 512 and 276, 100 ms after the view settles', async () => {
		const asked: number[] = [];
		const cache = new CaptionCache(async (ids) => {
			asked.push(ids.length);
			return ids.map((id) => row(id));
		}, fakeTimers, () => {});
		cache.fetch(range(1, 1300), 'filename', 'en');
		await vi.advanceTimersByTimeAsync(99);
		expect(asked).toEqual([]);
		await vi.advanceTimersByTimeAsync(1);
		expect(asked).toEqual([512, 512, 276]);
		cache.fetch(range(1, 1300), 'filename', 'en');
		await vi.advanceTimersByTimeAsync(500);
		expect(asked).toEqual([512, 512, 276]);
	});

	it('sends the locale only for tags, and nothing for "none"', async () => {
		const asked: unknown[] = [];
		const cache = new CaptionCache(async (ids, tags) => {
			asked.push(tags);
			return [];
		}, fakeTimers, () => {});
		cache.fetch([1], 'none', 'ja');
		await vi.advanceTimersByTimeAsync(200);
		cache.fetch([1], 'tags', 'ja');
		await vi.advanceTimersByTimeAsync(200);
		cache.invalidateAll();
		cache.fetch([1], 'resolution', 'ja');
		await vi.advanceTimersByTimeAsync(200);
		expect(asked).toEqual([{ locale: 'ja' }, undefined]);
	});

	it('drops a reply when a newer fetch started, and marks ids that came back without a row', async () => {
		let release!: () => void;
		const gate = new Promise<void>((r) => (release = r));
		const cache = new CaptionCache(async (ids) => {
			await gate;
			return ids.filter((id) => id !== 2).map((id) => row(id));
		}, fakeTimers, () => {});
		cache.fetch([1, 2], 'filename', 'en');
		await vi.advanceTimersByTimeAsync(100);
		cache.fetch([3], 'filename', 'en');
		release();
		await vi.advanceTimersByTimeAsync(200);
		expect(cache.get(1)).toBeUndefined();
		expect(cache.get(3)).toMatchObject({ id: 3 });
		cache.fetch([1, 2], 'filename', 'en');
		await vi.advanceTimersByTimeAsync(200);
		expect(cache.get(2)).toBe('empty');
		expect(captionText(cache.get(2), 'filename', 'en')).toBe('');
	});

	it('a failed chunk leaves its ids missing for the next fetch', async () => {
		let fail = true;
		const cache = new CaptionCache(async (ids) => {
			if (fail) throw new Error('limit');
			return ids.map((id) => row(id));
		}, fakeTimers, () => {});
		cache.fetch([1], 'filename', 'en');
		await vi.advanceTimersByTimeAsync(200);
		expect(cache.get(1)).toBeUndefined();
		fail = false;
		cache.fetch([1], 'filename', 'en');
		await vi.advanceTimersByTimeAsync(200);
		expect(cache.get(1)).toMatchObject({ id: 1 });
	});

	it('keeps at most max(4000, wanted) entries, dropping unwanted ones oldest first', async () => {
		const cache = new CaptionCache(async (ids) => ids.map((id) => row(id)), fakeTimers, () => {});
		cache.fetch(range(1, 3000), 'filename', 'en');
		await vi.advanceTimersByTimeAsync(200);
		cache.fetch(range(10001, 2000), 'filename', 'en');
		await vi.advanceTimersByTimeAsync(200);
		expect(cache.size).toBe(4000);
		expect(cache.get(1)).toBeUndefined();
		expect(cache.get(1001)).toBeDefined();
		expect(cache.get(10001)).toBeDefined();
	});
});

describe('captionText', () => {
	it.each([
		{ setting: 'filename' as const, r: row(1), locale: 'en' as const, text: 'f1.jpg' },
		{ setting: 'resolution' as const, r: row(1, { width: 4032, height: 3024 }), locale: 'en' as const, text: '4032×3024' },
		{ setting: 'resolution' as const, r: row(1, { width: 0, height: 3024 }), locale: 'en' as const, text: '' },
		{ setting: 'tags' as const, r: row(1, { tags: ['A', 'B'] }), locale: 'ja' as const, text: 'A、B' },
		{ setting: 'tags' as const, r: row(1, { tags: ['A', '', 'B'] }), locale: 'en' as const, text: 'A, B' },
		{ setting: 'none' as const, r: row(1), locale: 'en' as const, text: '' }
	])('$setting in $locale: "$text"', ({ setting, r, locale, text }) => {
		expect(captionText(r, setting, locale)).toBe(text);
	});
});
