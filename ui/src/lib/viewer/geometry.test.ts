// The viewer's display geometry: the fit into the stage (rotated stages swap sides), the
// crop's frame and offset, the straighten zoom, and the bound of the full-picture request.
import { describe, expect, it } from 'vitest';
import { croppedRequestBound, displayGeometry, readCrop, straightenZoom, type GeometryInput } from './geometry';

const base: GeometryInput = {
	width: 4000,
	height: 3000,
	crop: undefined,
	straighten: undefined,
	cropToolOpen: false,
	rotation: 0,
	stageWidth: 1016,
	stageHeight: 616,
	screenBound: 1920,
	devicePixelRatio: 1
};

describe('displayGeometry', () => {
	it('has none before the size is known', () => {
		expect(displayGeometry({ ...base, width: undefined })).toBeNull();
		expect(displayGeometry({ ...base, height: 0 })).toBeNull();
	});

	it.each([
		// what, input, s, fw, fh
		['landscape fitted by height', {}, 0.2, 800, 600],
		['turned 90: the stage height is the available width', { rotation: 90 }, 0.15, 600, 450],
		['turned 270 likewise', { rotation: 270 }, 0.15, 600, 450],
		['a small photo is enlarged to fit', { width: 100, height: 50 }, 10, 1000, 500],
		['a portrait photo', { width: 3000, height: 4000 }, 0.15, 450, 600],
		['a stage smaller than its margin gives scale 0', { stageWidth: 10, stageHeight: 10 }, 0, 0, 0]
	])('%s', (_what, change, s, fw, fh) => {
		const g = displayGeometry({ ...base, ...change })!;
		expect(g.s).toBeCloseTo(s, 10);
		expect(g.fw).toBeCloseTo(fw, 6);
		expect(g.fh).toBeCloseTo(fh, 6);
	});

	it('frames the crop and shifts the picture by its top left corner', () => {
		const g = displayGeometry({ ...base, crop: [0.25, 0.5, 0.75, 1] })!;
		// crop 2000 x 1500 into 1000 x 600: s = min(0.5, 0.4) = 0.4
		expect(g.s).toBeCloseTo(0.4, 10);
		expect([g.fw, g.fh]).toEqual([800, 600]);
		expect(g.img).toEqual({ left: -400, top: -600, width: 1600, height: 1200 });
		expect(g.frameStyle).toContain('width:800px;height:600px');
		expect(g.cropped).toBe(true);
	});

	it('shows the whole picture while the crop tool is open', () => {
		const g = displayGeometry({ ...base, crop: [0.25, 0.5, 0.75, 1], cropToolOpen: true })!;
		expect(g.crop).toEqual([0, 0, 1, 1]);
		expect(g.max).toBe(1920);
	});

	it('turns the frame by the rotation and the picture by the straighten angle with its zoom', () => {
		const g = displayGeometry({ ...base, rotation: 180, straighten: -10 })!;
		expect(g.frameStyle).toContain('rotate(180deg)');
		expect(g.deg).toBe(-10);
		expect(g.k).toBeCloseTo(straightenZoom(-10, 4000, 3000), 12);
		expect(g.imgStyle).toContain(`rotate(-10deg) scale(${g.k})`);
		expect(displayGeometry(base)!.imgStyle).not.toContain('rotate');
	});
});

describe('straightenZoom', () => {
	it.each([
		[0, 4000, 3000, 1],
		[90, 100, 100, 1],
		[45, 100, 100, Math.SQRT2],
		[-30, 4000, 2000, Math.cos(Math.PI / 6) + 2 * Math.sin(Math.PI / 6)],
		[30, 2000, 4000, Math.cos(Math.PI / 6) + 2 * Math.sin(Math.PI / 6)]
	])('%f degrees on %i x %i', (deg, W, H, k) => {
		expect(straightenZoom(deg, W, H)).toBeCloseTo(k, 12);
	});
});

describe('request bound', () => {
	it.each([
		// W, H, s, dpr, screen, bound
		['a small result keeps the screen bound', 4000, 3000, 0.2, 1, 1920, 1920],
		['device pixels round up to 512', 4000, 3000, 0.6, 1, 1920, 2560],
		['exactly a multiple stays', 4096, 3000, 0.5, 2, 1920, 4096],
		['a high device ratio', 4000, 3000, 0.4, 2.5, 1920, 4096],
		['never above 8192', 20000, 15000, 0.5, 2, 1920, 8192]
	])('%s', (_what, W, H, s, dpr, screen, bound) => {
		expect(croppedRequestBound(W, H, s, dpr, screen)).toBe(bound);
	});

	it('a cropped photo asks for more than the screen; an uncropped one for the screen bound', () => {
		const cropped = displayGeometry({ ...base, crop: [0.4, 0.4, 0.6, 0.6], devicePixelRatio: 2 })!;
		// crop 800 x 600 into 1000 x 600: s = min(1.25, 1) = 1; 4000 * 1 * 2 = 8000 -> 8192
		expect(cropped.max).toBe(8192);
		expect(displayGeometry({ ...base, devicePixelRatio: 2 })!.max).toBe(1920);
	});
});

describe('readCrop', () => {
	it.each([
		[[0, 0, 1, 1], [0, 0, 1, 1]],
		[[0.1, 0.2, 0.3, 0.4], [0.1, 0.2, 0.3, 0.4]],
		[[0.5, 0, 0.5, 1], null],
		[[0, 0, 1.2, 1], null],
		[[0, 0, 1], null],
		['0,0,1,1', null],
		[null, null]
	])('%j', (value, want) => {
		expect(readCrop(value)).toEqual(want);
	});
});
