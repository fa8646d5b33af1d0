// Thumbnail revisions, the build order for the back end, and the hover preview.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { gridThumbUrl } from '$lib/protocol-urls';
import { fakeTimers, useFakeClock } from './fake-timers';
import { HoverPreview } from './hover.svelte';
import { gridLayout, layoutParams } from './layout';
import { BoundedCache, buildOrder, frameInterval, sampleDuration, spriteStyle, ThumbState } from './thumbs';

describe('revisions', () => {
	it('a thumbnail gets the query v=1 after thumbs-ready names it', () => {
		const s = new ThumbState();
		expect(gridThumbUrl(42, false, s.revisions.of(42))).toBe('/thumb/42');
		s.ready([42]);
		expect(gridThumbUrl(42, false, s.revisions.of(42))).toBe('/thumb/42?v=1');
	});

	it('a failed load is retried by the next refresh or thumbs-ready, not before', () => {
		const s = new ThumbState();
		s.loadFailed(5);
		s.loadFailed(6);
		expect([s.revisions.of(5), s.revisions.of(6)]).toEqual([0, 0]);
		s.ready([6]);
		expect([...s.failed]).toEqual([5]);
		s.retryFailed();
		expect([s.revisions.of(5), s.revisions.of(6), s.failed.size]).toEqual([1, 1, 0]);
	});

	it('clearing the cache reloads every grid image', () => {
		const s = new ThumbState();
		s.loadFailed(9);
		s.cacheCleared(Uint32Array.from([1, 2, 9]));
		expect([s.revisions.of(1), s.revisions.of(2), s.revisions.of(9), s.failed.size]).toEqual([1, 1, 1, 0]);
	});
});

describe('build order', () => {
	it('lists the rows in view first, then the other drawn rows', () => {
		const layout = gridLayout([18], layoutParams(1000, false, false), 136); // rows at 12, 158, 304
		const ids = Uint32Array.from({ length: 18 }, (_, i) => i + 1);
		const order = buildOrder(layout.blocks, ids, 150, 160);
		expect(order).toEqual([7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6]);
	});
});

describe('hover preview numbers', () => {
	it.each([
		{ info: null, ms: 10000, frame: 625 },
		{ info: { sample_duration_ms: 500, duration_ms: 9000 }, ms: 500, frame: 80 },
		{ info: { sample_duration_ms: null, duration_ms: 3200 }, ms: 3200, frame: 200 },
		{ info: { sample_duration_ms: -5, duration_ms: null }, ms: 0, frame: 80 }
	])('$info samples $ms ms, a frame every $frame ms', ({ info, ms, frame }) => {
		expect(sampleDuration(info)).toBe(ms);
		expect(frameInterval(sampleDuration(info))).toBe(frame);
	});

	it.each([
		{ frame: 0, style: 'background-size: 400px 200px; background-position: 0px 0px' },
		{ frame: 5, style: 'background-size: 400px 200px; background-position: -100px -50px' },
		{ frame: 15, style: 'background-size: 400px 200px; background-position: -300px -150px' }
	])('frame $frame of the 4 × 4 sheet', ({ frame, style }) => {
		expect(spriteStyle(frame, 100, 50)).toBe(style.replace('-0px', '0px'));
	});

	it('keeps 128 durations, dropping the oldest', () => {
		const c = new BoundedCache<number, number>(128);
		for (let i = 0; i < 130; i++) c.set(i, i);
		expect([c.size, c.get(0), c.get(1), c.get(2), c.get(129)]).toEqual([128, undefined, undefined, 2, 129]);
	});
});

describe('HoverPreview', () => {
	beforeEach(useFakeClock);
	afterEach(() => vi.useRealTimers());

	function make() {
		const asked: number[] = [];
		const loaded: string[] = [];
		const hover = new HoverPreview(
			async (id) => {
				asked.push(id);
				return { sample_duration_ms: null, duration_ms: null };
			},
			async (url) => void loaded.push(url),
			fakeTimers
		);
		return { hover, asked, loaded };
	}

	it('moving over a video and away within 300 ms loads nothing', async () => {
		const { hover, asked, loaded } = make();
		hover.enter(7, '/thumb/s7');
		await vi.advanceTimersByTimeAsync(250);
		hover.stop();
		await vi.advanceTimersByTimeAsync(2000);
		expect([asked, loaded, hover.id]).toEqual([[], [], null]);
	});

	it('plays the sixteen frames at one per 625 ms without durations, and asks once', async () => {
		const { hover, asked } = make();
		hover.enter(7, '/thumb/s7');
		await vi.advanceTimersByTimeAsync(300);
		expect([hover.id, hover.frame]).toEqual([7, 0]);
		await vi.advanceTimersByTimeAsync(625 * 3);
		expect(hover.frame).toBe(3);
		await vi.advanceTimersByTimeAsync(625 * 13);
		expect(hover.frame).toBe(0);
		hover.stop();
		hover.enter(7, '/thumb/s7');
		await vi.advanceTimersByTimeAsync(300);
		expect(asked).toEqual([7]);
	});
});
