// The benchmark's figures from frame intervals.
import { describe, expect, it } from 'vitest';
import { frameStats, runScrollBench } from './scroll-bench';

describe('frameStats', () => {
	it('drops the first interval and reads the percentiles at floor(count × p)', () => {
		const intervals = [500, ...Array.from({ length: 20 }, (_, i) => i + 1)];
		expect(frameStats(intervals, 200, 3)).toEqual({ frames: 20, p50: '11.0', p95: '20.0', max: '20.0', over20ms: '0.0%', holes: '1.5%' });
	});

	it('counts intervals above 20 ms', () => {
		expect(frameStats([0, 16.7, 16.7, 33.4, 16.6], 0, 0)).toMatchObject({ frames: 4, over20ms: '25.0%', p50: '16.7', max: '33.4', holes: '0.0%' });
	});

	it('an empty run reports zeros', () => {
		expect(frameStats([], 0, 0)).toEqual({ frames: 0, p50: '0.0', p95: '0.0', max: '0.0', over20ms: '0.0%', holes: '0.0%' });
	});
});

describe('runScrollBench', () => {
	it('measures both modes at both speeds and ends in the grid mode', async () => {
		let clock = 0;
		const modes: string[] = [];
		const tops: number[] = [];
		const report = await runScrollBench(
			{
				figures: { n: 10, fetchMs: 1, layoutMs: 2 },
				viewport: () => ({ width: 800, height: 600 }),
				layout: async (mode) => {
					modes.push(mode);
					return { ms: 0.25, blocks: 3, totalHeight: 999.6 };
				},
				setScrollTop: (top) => tops.push(top),
				countImages: () => ({ counted: 4, holes: 1 }),
				frame: async () => (clock += 16),
				wait: async () => {}
			},
			0.1
		);
		expect(modes).toEqual(['grid', 'justified', 'grid']);
		expect(Object.keys(report)).toEqual(['n', 'fetchMs', 'layoutMs', 'viewW', 'viewH', 'grid', 'grid_speed1500', 'grid_speed6000', 'justified', 'justified_speed1500', 'justified_speed6000']);
		expect(report.grid).toEqual({ layoutMs: '0.3', blocks: 3, totalHeight: 1000 });
		expect(report.grid_speed1500).toMatchObject({ p50: '16.0', holes: '25.0%' });
		expect(tops).toContain(0);
		expect(Math.max(...tops)).toBeLessThanOrEqual(6000 * 0.1);
	});
});
