// The print preview's layout: paper, print sizes, fit, the pixel size asked for each photo
// (cm × dpi / 2.54) and the pairs of pages prepared together.
import { describe, expect, it } from 'vitest';
import { defaultOptions } from '$lib/options';
import { chosenSize, fits, openingToken, pageRule, paperSize, photoUrl, printBatches, printSizes, printTarget } from './print-layout';

describe('print target', () => {
	it.each([
		// size, full resolution, target
		[[5, 8], false, 472],
		[[5, 8], true, 945],
		[[10, 15], false, 886],
		[[10, 15], true, 1772],
		[[20, 25], false, 1476],
		[[0.001, 0.001], false, 1]
	] as const)('%j at full resolution %s asks for %i px', (size, full, want) => {
		expect(printTarget(size, full)).toBe(want);
	});
});

describe('paper and sizes', () => {
	it('landscape swaps the paper sides', () => {
		expect(paperSize('A4', 'portrait')).toEqual([21, 29.7]);
		expect(paperSize('A4', 'landscape')).toEqual([29.7, 21]);
		expect(paperSize('Letter', 'landscape')).toEqual([27.94, 21.59]);
	});

	it('no configured sizes give 10 × 15 cm; an index is clamped into the list', () => {
		expect(printSizes([])).toEqual([[10, 15]]);
		const sizes = printSizes(defaultOptions.printing.sizes_cm);
		expect(chosenSize(sizes, 99)).toEqual([10, 15]);
		expect(chosenSize(sizes, -3)).toEqual([5, 8]);
		expect(chosenSize(sizes, undefined)).toEqual([5, 8]);
	});

	it('the default sizes all fit A4 portrait; 20 × 25 cm does not fit A4 landscape', () => {
		const sizes = printSizes(defaultOptions.printing.sizes_cm);
		expect(fits(sizes, [0, 1, 2, 3, 4], 5, paperSize('A4', 'portrait'))).toBe(true);
		expect(fits(sizes, [0, 3], 2, paperSize('A4', 'landscape'))).toBe(false);
		expect(fits(sizes, [0, 4], 2, paperSize('A4', 'landscape'))).toBe(true);
	});
});

describe('printing in batches', () => {
	it.each([
		[0, []],
		[1, [[0]]],
		[2, [[0, 1]]],
		[3, [[0, 1], [2]]],
		[4, [[0, 1], [2, 3]]]
	])('%i pages', (count, want) => {
		expect(printBatches(count)).toEqual(want);
	});
});

describe('URLs and the page rule', () => {
	it('the print image URL carries its query keys in order', () => {
		const url = photoUrl(7, [10, 15], { full_resolution: true, lanczos8: false }, true, '123-abc');
		expect(url).toMatch(/\/print\/7\?target=1772&mode=print&preview=0&full=1&l8=0&v=123-abc$/);
		expect(photoUrl(7, [10, 15], { full_resolution: false, lanczos8: true }, false, 't')).toMatch(/target=886&mode=preview&preview=1&full=0&l8=1&v=t$/);
	});

	it('each opening has its own token', () => {
		let n = 0;
		const random = () => ((n += 7) % 36) / 36;
		const a = openingToken(1000, random);
		const b = openingToken(1000, random);
		expect(a).toMatch(/^1000-[a-z0-9]{10}$/);
		expect(a).not.toBe(b);
	});

	it('the @page rule names the paper and the orientation', () => {
		expect(pageRule('Letter', 'landscape')).toBe('@page { size: Letter landscape; margin: 0; }');
	});
});
