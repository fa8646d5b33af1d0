// The picture tools' coordinates: pointer → frame (every quarter turn) → picture (every
// straighten angle) and back, and the crop, red-eye and retouch gestures.
import { describe, expect, it } from 'vitest';
import {
	aspectRatio,
	cropRectangle,
	frameToPicture,
	keptCrop,
	pictureToFrame,
	pointerToFrame,
	redEyeEntry,
	retouchEntry,
	unturn,
	type ToolGeometry
} from './tool-coords';
import { straightenZoom } from './geometry';

const near = (got: readonly number[], want: readonly number[]) => expect(got.map((v) => Math.round(v * 1e9) / 1e9)).toEqual(want);

const BOX = { left: 100, top: 50, width: 400, height: 300 };
const at = (a: number, b: number) => [BOX.left + a * BOX.width, BOX.top + b * BOX.height] as const;

// Where a frame point appears on screen: the frame turned clockwise by the rotation.
function turn([u, v]: readonly [number, number], rotation: number): [number, number] {
	switch (rotation) {
		case 90:
			return [1 - v, u];
		case 180:
			return [1 - u, 1 - v];
		case 270:
			return [v, 1 - u];
		default:
			return [u, v];
	}
}

function geometry(deg: number, crop: [number, number, number, number] = [0, 0, 1, 1]): ToolGeometry {
	const W = 1200;
	const H = 900;
	const s = 0.5;
	return { W, H, s, crop, deg, k: straightenZoom(deg, W, H), fw: (crop[2] - crop[0]) * W * s, fh: (crop[3] - crop[1]) * H * s };
}

describe('pointer to frame', () => {
	it.each([
		// rotation, screen fraction, frame coordinates
		[0, [0.2, 0.1], [0.2, 0.1]],
		[90, [0.2, 0.1], [0.1, 0.8]],
		[180, [0.2, 0.1], [0.8, 0.9]],
		[270, [0.2, 0.1], [0.9, 0.2]],
		// the screen's top left corner is the frame's bottom left when turned a quarter clockwise
		[90, [0, 0], [0, 1]],
		[270, [0, 0], [1, 0]]
	])('rotation %i: %j → %j', (rotation, [a, b], want) => {
		const [x, y] = at(a, b);
		const got = pointerToFrame(BOX, x, y, rotation);
		expect(got[0]).toBeCloseTo(want[0], 10);
		expect(got[1]).toBeCloseTo(want[1], 10);
	});

	it('clamps a pointer outside the frame', () => {
		expect(pointerToFrame(BOX, 0, 1000, 0)).toEqual([0, 1]);
	});

	it.each([0, 90, 180, 270])('undoes the turn of rotation %i', (rotation) => {
		for (const p of [[0.1, 0.7], [0.5, 0.5], [0.9, 0.2]] as const) {
			const back = unturn(turn(p, rotation), rotation);
			expect(back[0]).toBeCloseTo(p[0], 10);
			expect(back[1]).toBeCloseTo(p[1], 10);
		}
	});
});

describe('frame to picture', () => {
	it('without an angle the crop alone maps', () => {
		near(frameToPicture(geometry(0, [0.2, 0.1, 0.6, 0.5]), 0.5, 0.25), [0.4, 0.2]);
		near(pictureToFrame(geometry(0, [0.2, 0.1, 0.6, 0.5]), 0.4, 0.2), [0.5, 0.25]);
	});

	it('the centre stays put at any angle', () => {
		for (const deg of [-15, -5, 5, 15]) expect(frameToPicture(geometry(deg), 0.5, 0.5)).toEqual([0.5, 0.5]);
	});

	it('follows the picture turned clockwise and enlarged by the zoom', () => {
		// With 5° the picture's right middle moves down on screen, and by k further out.
		const g = geometry(5);
		const [u, v] = pictureToFrame(g, 1, 0.5);
		const t = (5 * Math.PI) / 180;
		expect(u).toBeCloseTo(0.5 + (g.k * Math.cos(t) * 600) / 1200, 10);
		expect(v).toBeCloseTo(0.5 + (g.k * Math.sin(t) * 600) / 900, 10);
		expect(v).toBeGreaterThan(0.5);
	});

	it.each([
		[0, -15],
		[0, 5],
		[90, -5],
		[90, 15],
		[180, 0],
		[180, 10],
		[270, -15],
		[270, 5]
	])('pointer → frame → picture and back, rotation %i, angle %i', (rotation, deg) => {
		const g = geometry(deg, [0.1, 0.2, 0.7, 0.9]);
		for (const p of [[0.45, 0.5], [0.3, 0.6], [0.55, 0.4]] as const) {
			const frame = pictureToFrame(g, p[0], p[1]);
			const [a, b] = turn(frame, rotation);
			const [x, y] = at(a, b);
			const back = frameToPicture(g, ...pointerToFrame(BOX, x, y, rotation));
			expect(back[0]).toBeCloseTo(p[0], 9);
			expect(back[1]).toBeCloseTo(p[1], 9);
		}
	});
});

describe('crop drag', () => {
	const screen = { width: 400, height: 300 };

	it('4:3 dragged right to left and downwards keeps the ratio with the smaller extent', () => {
		const r = cropRectangle([0.9, 0.1], [0.2, 0.5], screen, 4 / 3, 0);
		// |dx| = 280 px, |dy| = 120 px: dx shrinks to 160 px
		expect(r[0]).toBeCloseTo(0.5, 10);
		expect(r[1]).toBeCloseTo(0.1, 10);
		expect(r[2]).toBeCloseTo(0.9, 10);
		expect(r[3]).toBeCloseTo(0.5, 10);
		expect(((r[2] - r[0]) * 400) / ((r[3] - r[1]) * 300)).toBeCloseTo(4 / 3, 10);
	});

	it('a taller than wide drag uses 3:4', () => {
		const r = cropRectangle([0.1, 0.1], [0.3, 0.9], screen, 4 / 3, 0);
		expect(((r[2] - r[0]) * 400) / ((r[3] - r[1]) * 300)).toBeCloseTo(3 / 4, 10);
	});

	it('free keeps the drag as it is; a turned frame gets the rectangle in its own coordinates', () => {
		near(cropRectangle([0.2, 0.1], [0.6, 0.3], screen, null, 0), [0.2, 0.1, 0.6, 0.3]);
		near(cropRectangle([0.2, 0.1], [0.6, 0.3], screen, null, 90), [0.1, 0.4, 0.3, 0.8]);
	});

	it('"orig" on a photo turned by 90 uses height over width', () => {
		expect(aspectRatio('orig', 1200, 900, 0)).toBeCloseTo(4 / 3, 10);
		expect(aspectRatio('orig', 1200, 900, 90)).toBeCloseTo(3 / 4, 10);
		expect(aspectRatio('free', 1200, 900, 0)).toBeNull();
		expect(aspectRatio('1.7777777777777777', 1200, 900, 0)).toBeCloseTo(16 / 9, 10);
	});

	it('a click is no rectangle', () => {
		expect(keptCrop(cropRectangle([0.5, 0.5], [0.5, 0.5], screen, null, 0))).toBeNull();
		expect(keptCrop([0.1, 0.1, 0.5, 0.5])).toEqual([0.1, 0.1, 0.5, 0.5]);
	});
});

describe('red eye and retouch entries', () => {
	it('a red-eye rectangle gives its centre in picture coordinates and its radii', () => {
		const g = geometry(0, [0.5, 0.5, 1, 1]);
		expect(redEyeEntry(g, [0.2, 0.2, 0.4, 0.3])).toEqual([0.65, 0.625, 0.05, 0.025]);
	});

	it('a click adds no entry', () => {
		expect(redEyeEntry(geometry(5), [0.3, 0.3, 0.3, 0.3])).toBeNull();
		expect(retouchEntry([0.3, 0.3, 0.3, 0.3], 0.02)).toBeNull();
	});

	it('a retouch stroke is rounded to 4 decimals', () => {
		expect(retouchEntry([0.123456, 0.2, 0.4, 0.45678], 0.02)).toEqual([0.1235, 0.2, 0.4, 0.4568, 0.02]);
	});

	it('an entry made on a straightened photo stays on the same picture spot when the angle changes', () => {
		const entry = retouchEntry([...frameToPicture(geometry(5), 0.3, 0.3), ...frameToPicture(geometry(5), 0.4, 0.4)] as [number, number, number, number], 0.02)!;
		const before = frameToPicture(geometry(5), 0.3, 0.3);
		const after = pictureToFrame(geometry(-10), entry[0], entry[1]);
		expect(frameToPicture(geometry(-10), ...after)[0]).toBeCloseTo(before[0], 4);
	});
});
