// The rules the page keeps in step with the library view: the thumbnails built first,
// the captions of the drawn rows, a new caption setting or language, a new grouping.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import type { LayoutBlock } from '$lib/library/layout';
import { CaptionWatch, drawnIds, GroupingWatch, prioritizeSoon, PRIORITIZE_DELAY_MS } from './library-effects.svelte';

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

const row = (y: number, start: number, end: number): LayoutBlock => ({ kind: 'row', y, height: 100, folder: 0, row: { y, height: 100, start, end } });
const BLOCKS: LayoutBlock[] = [{ kind: 'header', y: 0, height: 50, folder: 0 }, row(50, 0, 3), row(150, 3, 5)];
const IDS = new Uint32Array([10, 11, 12, 13, 14]);

describe('prioritizeSoon', () => {
	it('asks once the view has been still for 100 ms, and not when it moved again', async () => {
		const prioritize = vi.fn(async (_ids: number[]) => null);
		const view = { blocks: BLOCKS, scrollTop: 0, viewportHeight: 120 };
		const cancel = prioritizeSoon(view, { ids: IDS }, { prioritize }, fakeTimers);
		await vi.advanceTimersByTimeAsync(PRIORITIZE_DELAY_MS - 1);
		cancel();
		await vi.advanceTimersByTimeAsync(PRIORITIZE_DELAY_MS);
		expect(prioritize).not.toHaveBeenCalled();
		prioritizeSoon(view, { ids: IDS }, { prioritize }, fakeTimers);
		await vi.advanceTimersByTimeAsync(PRIORITIZE_DELAY_MS);
		expect(prioritize).toHaveBeenCalledTimes(1);
		expect(prioritize.mock.calls[0][0].slice(0, 3)).toEqual([10, 11, 12]);
	});

	it('asks nothing for an empty view, and a refusal is quiet', async () => {
		const prioritize = vi.fn(async (): Promise<null> => Promise.reject('busy'));
		prioritizeSoon({ blocks: [], scrollTop: 0, viewportHeight: 100 }, { ids: new Uint32Array(0) }, { prioritize }, fakeTimers);
		await vi.advanceTimersByTimeAsync(PRIORITIZE_DELAY_MS);
		expect(prioritize).not.toHaveBeenCalled();
		prioritizeSoon({ blocks: BLOCKS, scrollTop: 0, viewportHeight: 100 }, { ids: IDS }, { prioritize }, fakeTimers);
		await vi.advanceTimersByTimeAsync(PRIORITIZE_DELAY_MS);
		expect(prioritize).toHaveBeenCalledTimes(1);
	});
});

describe('drawnIds', () => {
	it('lists the items of the drawn rows in order', () => {
		expect(drawnIds(BLOCKS, IDS)).toEqual([10, 11, 12, 13, 14]);
		expect(drawnIds(BLOCKS.slice(0, 2), IDS)).toEqual([10, 11, 12]);
	});
});

function target() {
	const calls: string[] = [];
	const lib = { captions: { invalidateAll: () => calls.push('invalidate') }, captionInvalidation: 0, relayout: () => (calls.push('relayout'), 0) };
	return { lib: lib as never as { captionInvalidation: number } & Parameters<CaptionWatch['observe']>[2], calls };
}

describe('CaptionWatch', () => {
	it.each([
		['nothing changed', 'tags', 'ja', []],
		['a new setting', 'filename', 'ja', ['invalidate', 'relayout']],
		['a new language with tags shown', 'tags', 'en', ['invalidate']]
	] as const)('%s', (_what, setting, locale, want) => {
		const { lib, calls } = target();
		new CaptionWatch('tags', 'ja').observe(setting, locale, lib);
		expect(calls).toEqual(want);
		expect(lib.captionInvalidation).toBe(want.length > 0 ? 1 : 0);
	});

	it('a new language without tags changes nothing, and is remembered', () => {
		const { lib, calls } = target();
		const watch = new CaptionWatch('filename', 'ja');
		watch.observe('filename', 'en', lib);
		expect(calls).toEqual([]);
		watch.observe('tags', 'en', lib);
		watch.observe('tags', 'en', lib);
		expect(calls).toEqual(['invalidate', 'relayout']);
	});
});

describe('GroupingWatch', () => {
	it('lays out again when the grouping changes only', () => {
		const relayout = vi.fn(() => 0);
		const watch = new GroupingWatch(true);
		watch.observe(true, { relayout });
		watch.observe(false, { relayout });
		watch.observe(false, { relayout });
		expect(relayout).toHaveBeenCalledTimes(1);
	});
});
