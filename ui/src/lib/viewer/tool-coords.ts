// The picture tools' coordinates. Frame coordinates (u, v) are fractions of the frame before
// the quarter turn that shows it on screen; picture coordinates (x, y) are fractions of the
// unedited picture before straightening. Crop and focus live in frame coordinates, red-eye
// and retouch entries in picture coordinates, so they stay on the same picture spot when
// the angle or the crop changes later.
import type { Crop } from './geometry';

export interface ToolGeometry {
	W: number;
	H: number;
	s: number;
	crop: Crop;
	deg: number;
	k: number;
	fw: number;
	fh: number;
}

export interface ScreenBox {
	left: number;
	top: number;
	width: number;
	height: number;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
export const round = (v: number, places: number) => Math.round(v * 10 ** places) / 10 ** places;

// Screen fractions of the frame's bounding box, optionally clamped to 0..1.
export function screenFraction(box: ScreenBox, clientX: number, clientY: number, clamp = true): [number, number] {
	const a = box.width > 0 ? (clientX - box.left) / box.width : 0;
	const b = box.height > 0 ? (clientY - box.top) / box.height : 0;
	return clamp ? [clamp01(a), clamp01(b)] : [a, b];
}

// Screen fractions to frame coordinates: the item's quarter turn undone.
export function unturn([a, b]: readonly [number, number], rotation: number): [number, number] {
	switch (rotation) {
		case 90:
			return [b, 1 - a];
		case 180:
			return [1 - a, 1 - b];
		case 270:
			return [1 - b, a];
		default:
			return [a, b];
	}
}

export function pointerToFrame(box: ScreenBox, clientX: number, clientY: number, rotation: number): [number, number] {
	return unturn(screenFraction(box, clientX, clientY), rotation);
}

export function frameToPicture(g: ToolGeometry, u: number, v: number): [number, number] {
	const [x0, y0, x1, y1] = g.crop;
	const xs = x0 + u * (x1 - x0);
	const ys = y0 + v * (y1 - y0);
	if (g.deg === 0) return [xs, ys];
	const dx = (xs - 0.5) * g.W;
	const dy = (ys - 0.5) * g.H;
	const t = (g.deg * Math.PI) / 180;
	return [0.5 + (Math.cos(t) * dx + Math.sin(t) * dy) / g.k / g.W, 0.5 + (-Math.sin(t) * dx + Math.cos(t) * dy) / g.k / g.H];
}

export function pictureToFrame(g: ToolGeometry, x: number, y: number): [number, number] {
	let xs = x;
	let ys = y;
	if (g.deg !== 0) {
		const dx = (x - 0.5) * g.W;
		const dy = (y - 0.5) * g.H;
		const t = (g.deg * Math.PI) / 180;
		xs = 0.5 + (g.k * (Math.cos(t) * dx - Math.sin(t) * dy)) / g.W;
		ys = 0.5 + (g.k * (Math.sin(t) * dx + Math.cos(t) * dy)) / g.H;
	}
	const [x0, y0, x1, y1] = g.crop;
	return [(xs - x0) / (x1 - x0), (ys - y0) / (y1 - y0)];
}

// ---- crop ----

export const ASPECT_CHOICES = ['free', 'orig', '1', '1.3333333333333333', '1.5', '1.7777777777777777'] as const;
export type AspectChoice = (typeof ASPECT_CHOICES)[number];

// The ratio a crop drag keeps: none for "free"; for "orig" the picture's width over height
// as seen on screen.
export function aspectRatio(choice: AspectChoice, W: number, H: number, rotation: number): number | null {
	if (choice === 'free') return null;
	if (choice === 'orig') return rotation === 90 || rotation === 270 ? H / W : W / H;
	return Number(choice);
}

// The rectangle of a crop drag from the screen fractions `start` to `now` (both clamped),
// in frame coordinates. dx, dy are CSS pixels on screen; with a ratio the larger extent is
// cut down to the smaller one's, the ratio turned to match the drag's shape.
export function cropRectangle(
	start: readonly [number, number],
	now: readonly [number, number],
	box: { width: number; height: number },
	ratio: number | null,
	rotation: number
): Crop {
	let dx = (now[0] - start[0]) * box.width;
	let dy = (now[1] - start[1]) * box.height;
	if (ratio !== null && ratio > 0) {
		const r = Math.abs(dx) >= Math.abs(dy) ? Math.max(ratio, 1 / ratio) : Math.min(ratio, 1 / ratio);
		if (Math.abs(dx) / r > Math.abs(dy)) dx = Math.sign(dx) * Math.abs(dy) * r;
		else dy = (Math.sign(dy) * Math.abs(dx)) / r;
	}
	const end: [number, number] = [start[0] + (box.width > 0 ? dx / box.width : 0), start[1] + (box.height > 0 ? dy / box.height : 0)];
	const p = unturn(start as [number, number], rotation);
	const q = unturn(end, rotation);
	return [Math.min(p[0], q[0]), Math.min(p[1], q[1]), Math.max(p[0], q[0]), Math.max(p[1], q[1])];
}

// A crop rectangle small enough to be a click is dropped.
export function keptCrop(r: Crop | null): Crop | null {
	return r && r[2] - r[0] >= 0.01 && r[3] - r[1] >= 0.01 ? r : null;
}

// ---- red eye and retouch ----

// The red-eye entry of a dragged frame rectangle [left, top, right, bottom], or null when
// it is too small to be one.
export function redEyeEntry(g: ToolGeometry, r: Crop): [number, number, number, number] | null {
	const [x, y] = frameToPicture(g, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
	const [x0, y0, x1, y1] = g.crop;
	const rx = round((((r[2] - r[0]) / 2) * (x1 - x0)) / g.k, 4);
	const ry = round((((r[3] - r[1]) / 2) * (y1 - y0)) / g.k, 4);
	if (!(rx > 0.001 && ry > 0.001)) return null;
	return [round(x, 4), round(y, 4), rx, ry];
}

// The retouch entry of a finished stroke, or null for a press without a drag.
export function retouchEntry(stroke: readonly [number, number, number, number], size: number): [number, number, number, number, number] | null {
	const [tx, ty, sx, sy] = stroke;
	if (Math.hypot(sx - tx, sy - ty) <= 0.001) return null;
	return [round(tx, 4), round(ty, 4), round(sx, 4), round(sy, 4), round(size, 4)];
}

// Radius in frame pixels of a retouch circle.
export function retouchRadius(g: ToolGeometry, size: number): number {
	return size * g.s * g.k * Math.max(g.W, g.H);
}
