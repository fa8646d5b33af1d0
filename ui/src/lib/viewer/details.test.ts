// The information bar's texts and the histogram's bins, peak and paths.
import { describe, expect, it } from 'vitest';
import { captureTimeText, fileSizeText, histogramBins, histogramPaths, readTrim, trimJump } from './details';

describe('texts', () => {
	it.each([
		[Date.UTC(2024, 2, 9, 7, 5, 59), '2024/03/09 07:05'],
		[Date.UTC(1999, 11, 31, 23, 59), '1999/12/31 23:59'],
		[null, ''],
		[undefined, '']
	])('capture time %s', (ms, text) => {
		expect(captureTimeText(ms)).toBe(text);
	});

	it.each([
		[0, '0KB'],
		[1536, '2KB'],
		[1048575, '1024KB'],
		[1048576, '1.0MB'],
		[3565158, '3.4MB']
	])('size %i', (bytes, text) => {
		expect(fileSizeText(bytes)).toBe(text);
	});
});

describe('histogram', () => {
	it('counts each channel into 64 bins of 4 values', () => {
		const rgba = [0, 3, 4, 255, 255, 252, 251, 0];
		const [r, g, b] = histogramBins(rgba);
		expect([r[0], r[63], g[0], g[63], b[1], b[62]]).toEqual([1, 1, 1, 1, 1, 1]);
		expect(r.reduce((a, c) => a + c, 0)).toBe(2);
	});

	it('scales all three channels by the largest bin of any and closes each path', () => {
		const bins = [new Array(64).fill(0), new Array(64).fill(0), new Array(64).fill(0)];
		bins[0][0] = 4;
		bins[1][1] = 2;
		const [r, g, b] = histogramPaths(bins);
		expect(r.startsWith('M0 64 L0 0 L4 64')).toBe(true);
		expect(g).toContain('L4 32');
		expect(b).toBe(`M0 64 ${Array.from({ length: 64 }, (_, i) => `L${4 * i} 64`).join(' ')} L256 64 Z`);
	});

	it('an empty picture gives flat paths (the peak is at least 1)', () => {
		const paths = histogramPaths(histogramBins([]));
		expect(paths.every((p) => !p.includes('NaN') && p.endsWith('L256 64 Z'))).toBe(true);
	});
});

describe('trim', () => {
	it.each([
		[[1.5, 4], [1.5, 4]],
		[[4, 1.5], null],
		[[-1, 3], null],
		[[0, 'x'], null],
		[null, null]
	])('readTrim(%j)', (value, want) => {
		expect(readTrim(value)).toEqual(want);
	});

	it.each([
		[0, 1.5],
		[1.44, 1.5],
		[1.46, null],
		[3.94, null],
		[3.95, 1.5],
		[5, 1.5]
	])('playing from %f jumps to %s', (position, want) => {
		expect(trimJump(position, [1.5, 4])).toBe(want);
	});
});
