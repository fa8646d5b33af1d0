// The page's benchmark hook: which thumbnails count as visible holes, and the report.
import { describe, expect, it, vi } from 'vitest';
import { countVisibleThumbs, runPageBench, type ThumbLike } from './page-bench';
import { loadedLibrary } from '../library/test-library';

const img = (top: number, bottom: number, over: Partial<ThumbLike> = {}): ThumbLike => ({
	getBoundingClientRect: () => ({ top, bottom }),
	complete: true,
	naturalWidth: 10,
	dataset: {},
	...over
});

describe('countVisibleThumbs', () => {
	it('counts the thumbnails that meet the visible height and those without a picture', () => {
		const area = {
			getBoundingClientRect: () => ({ top: 100, bottom: 900 }),
			querySelectorAll: () => [
				img(0, 100), // above
				img(50, 150),
				img(400, 500, { complete: false }),
				img(500, 600, { naturalWidth: 0 }),
				img(600, 700, { dataset: { failed: '' } }),
				img(899, 950),
				img(900, 1000) // below
			]
		};
		expect(countVisibleThumbs(area, 800)).toEqual({ counted: 5, holes: 3 });
		expect(countVisibleThumbs(undefined, 800)).toEqual({ counted: 0, holes: 0 });
	});
});

describe('runPageBench', () => {
	it('hands the report to the back end and marks the measurement done, even when the report is refused', async () => {
		const lib = await loadedLibrary([{ id: 1, name: 'a', items: [0, 0, 0] }]);
		let now = 0;
		const report = vi.fn(async (_text: string): Promise<null> => Promise.reject('bench off'));
		await runPageBench(
			{ n: 3, fetchMs: 1, layoutMs: 2 },
			{
				lib,
				commands: { report },
				gridArea: () => undefined,
				afterUpdate: async () => {},
				frame: async () => (now += 1000),
				wait: async () => {}
			}
		);
		const sent = JSON.parse(report.mock.calls[0][0]);
		expect(sent).toMatchObject({ n: 3, fetchMs: 1, layoutMs: 2, viewW: 1200, viewH: 800 });
		expect(Object.keys(sent)).toEqual(expect.arrayContaining(['grid', 'justified', 'grid_speed1500', 'justified_speed6000']));
		expect(lib.metricsDone).toBe(true);
		expect(lib.layoutMode).toBe('grid');
	});
});
