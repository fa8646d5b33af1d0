// The two layouts of the library grid ("grid": square cells; "justified": rows of
// one height that fill the width), the item boxes of a drawn row, and the searches
// over the block list that scrolling, keys and folder jumps use. All values are CSS
// pixels; a layout is computed from group sizes and aspects alone.
import type { FolderGroup } from './grid-reply';

export type LayoutMode = 'grid' | 'justified';

export const IDEAL_ROW = 160;
export const SPACING = 10;
export const MARGIN = 12;
export const HEADER_HEIGHT = 52;
export const CAPTION_HEIGHT = 18;
const LOWEST_ROW = 0.8 * IDEAL_ROW;
const HIGHEST_ROW = 1.2 * IDEAL_ROW;

export interface LayoutParams {
	width: number;
	headerHeight: number;
	captionHeight: number;
}

export function layoutParams(viewportWidth: number, grouped: boolean, captions: boolean): LayoutParams {
	return { width: viewportWidth, headerHeight: grouped ? HEADER_HEIGHT : 0, captionHeight: captions ? CAPTION_HEIGHT : 0 };
}

export interface Row {
	y: number;
	height: number;
	start: number;
	end: number;
	cell?: number;
}

export type LayoutBlock =
	| { kind: 'header'; y: number; height: number; folder: number }
	| { kind: 'row'; y: number; height: number; folder: number; row: Row };

export interface GridLayout {
	blocks: LayoutBlock[];
	totalHeight: number;
}

export const EMPTY_LAYOUT: GridLayout = { blocks: [], totalHeight: 0 };

// The chosen size scaled with the window (0.75 to 1.25 of it), on a grid of 8 pixels.
export function cellSizeFor(chosen: number, viewportWidth: number): number {
	const factor = Math.min(1.25, Math.max(0.75, viewportWidth / 1200));
	const cell = Math.round((chosen * factor) / 8) * 8;
	return Math.min(320, Math.max(64, cell));
}

export function columnCount(width: number, cell: number): number {
	const usable = width - 2 * MARGIN;
	return Math.max(1, Math.floor((usable + SPACING) / (cell + SPACING)));
}

// Grouped by folder: the folder counts in order (cut to the number of items, so a reply
// whose counts overstate it never lays out positions that do not exist); otherwise one
// group of everything.
export function groupSizes(groups: readonly FolderGroup[], itemCount: number, grouped: boolean): number[] {
	if (!grouped) return itemCount > 0 ? [itemCount] : [];
	const sizes: number[] = [];
	let left = itemCount;
	for (const g of groups) {
		const n = Math.max(0, Math.min(left, Math.floor(g.count)));
		sizes.push(n);
		left -= n;
	}
	return sizes;
}

export function gridLayout(sizes: readonly number[], p: LayoutParams, cell: number): GridLayout {
	const columns = columnCount(p.width, cell);
	const blocks: LayoutBlock[] = [];
	let y = MARGIN;
	let start = 0;
	sizes.forEach((size, folder) => {
		if (p.headerHeight > 0) {
			blocks.push({ kind: 'header', y, height: p.headerHeight, folder });
			y += p.headerHeight;
		}
		const end = start + size;
		for (let s = start; s < end; s += columns) {
			const height = cell + p.captionHeight;
			blocks.push({ kind: 'row', y, height, folder, row: { y, height: cell, start: s, end: Math.min(s + columns, end), cell } });
			y += height + SPACING;
		}
		start = end;
	});
	return { blocks, totalHeight: y + MARGIN };
}

// An aspect that is not a positive finite number would make a row infinitely tall
// (and leave the break search without a way through); it counts as square.
function usableAspect(a: number): number {
	return Number.isFinite(a) && a > 0 ? a : 1;
}

export interface JustifiedRow {
	start: number;
	end: number;
	height: number;
}

// Rows of one group [s, e) by the least total cost of (height − 160)² + 10 per row.
export function justifiedRows(aspects: ArrayLike<number>, s: number, e: number, width: number): JustifiedRow[] {
	const k = e - s;
	if (k <= 0) return [];
	const W = width - 2 * MARGIN;
	const cost = new Float64Array(k + 1).fill(Infinity);
	const from = new Int32Array(k + 1).fill(-1);
	const height = new Float64Array(k + 1);
	cost[0] = 0;
	for (let a = 0; a < k; a++) {
		if (!Number.isFinite(cost[a])) continue;
		let sum = 0;
		for (let b = a; b < k; b++) {
			sum += usableAspect(aspects[s + b]);
			const h = (W - SPACING * (b - a)) / sum;
			const last = b === k - 1;
			const rowHeight = last ? Math.min(h, IDEAL_ROW) : h;
			const allowed = (h >= LOWEST_ROW && h <= HIGHEST_ROW) || last || a === b;
			if (allowed) {
				const c = cost[a] + (rowHeight - IDEAL_ROW) ** 2 + 10;
				if (c < cost[b + 1]) {
					cost[b + 1] = c;
					from[b + 1] = a;
					height[b + 1] = rowHeight;
				}
			}
			if (h < LOWEST_ROW) break;
		}
	}
	const rows: JustifiedRow[] = [];
	for (let end = k; end > 0; ) {
		const start = from[end];
		if (start < 0) break;
		rows.push({ start: s + start, end: s + end, height: height[end] });
		end = start;
	}
	return rows.reverse();
}

export function justifiedLayout(sizes: readonly number[], aspects: ArrayLike<number>, p: LayoutParams): GridLayout {
	const blocks: LayoutBlock[] = [];
	let y = MARGIN;
	let start = 0;
	sizes.forEach((size, folder) => {
		if (p.headerHeight > 0) {
			blocks.push({ kind: 'header', y, height: p.headerHeight, folder });
			y += p.headerHeight;
		}
		for (const r of justifiedRows(aspects, start, start + size, p.width)) {
			const blockHeight = r.height + p.captionHeight;
			blocks.push({ kind: 'row', y, height: blockHeight, folder, row: { y, height: r.height, start: r.start, end: r.end } });
			y += blockHeight + SPACING;
		}
		start += size;
	});
	return { blocks, totalHeight: y + MARGIN };
}

export function computeLayout(mode: LayoutMode, sizes: readonly number[], aspects: ArrayLike<number>, p: LayoutParams, cellSize: number): GridLayout {
	return mode === 'grid' ? gridLayout(sizes, p, cellSizeFor(cellSize, p.width)) : justifiedLayout(sizes, aspects, p);
}

export interface ItemBox {
	i: number;
	x: number;
	dy: number;
	w: number;
	h: number;
	frameX: number;
	frameWidth: number;
	frameHeight: number;
}

// The boxes of one row block's items, computed only when the block is drawn.
export function itemBoxes(row: Row, aspects: ArrayLike<number>): ItemBox[] {
	const boxes: ItemBox[] = [];
	if (row.cell !== undefined) {
		const cell = row.cell;
		for (let i = row.start, k = 0; i < row.end; i++, k++) {
			const a = usableAspect(aspects[i]);
			const left = MARGIN + k * (cell + SPACING);
			const w = a >= 1 ? cell : cell * a;
			const h = a >= 1 ? cell / a : cell;
			boxes.push({ i, x: left + (cell - w) / 2, dy: (cell - h) / 2, w, h, frameX: left, frameWidth: cell, frameHeight: cell });
		}
		return boxes;
	}
	let x = MARGIN;
	for (let i = row.start; i < row.end; i++) {
		const w = row.height * usableAspect(aspects[i]);
		boxes.push({ i, x, dy: 0, w, h: row.height, frameX: x, frameWidth: w, frameHeight: row.height });
		x += w + SPACING;
	}
	return boxes;
}

export interface Placement {
	width: number;
	height: number;
	transform: string;
}

// The reply's aspect is that of the turned picture; a quarter-turned image element is
// sized the other way round so that, turned about its centre, it fills the box.
export function placeImage(box: ItemBox, blockY: number, degrees: number): Placement {
	const sideways = degrees === 90 || degrees === 270;
	const width = sideways ? box.h : box.w;
	const height = sideways ? box.w : box.h;
	const tx = box.x + (box.w - width) / 2;
	const ty = blockY + box.dy + (box.h - height) / 2;
	return { width, height, transform: `translate(${tx}px, ${ty}px)${degrees ? ` rotate(${degrees}deg)` : ''}` };
}

// A thumbnail that fills its box turned by `degrees`: the box is a size container that
// centres it, and a quarter-turned image is sized the other way round before it turns.
export function turnedFillStyle(degrees: number): string {
	const sideways = degrees === 90 || degrees === 270;
	const size = sideways ? 'width:100cqh;height:100cqw' : 'width:100%;height:100%';
	return degrees ? `${size};transform:rotate(${degrees}deg)` : size;
}

const bottom = (b: LayoutBlock) => b.y + b.height;

// Index of the first block whose bottom edge is at or past `height` (blocks.length if none).
export function firstBlockAt(blocks: readonly LayoutBlock[], height: number): number {
	let lo = 0;
	let hi = blocks.length;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (bottom(blocks[mid]) >= height) hi = mid;
		else lo = mid + 1;
	}
	return lo;
}

// The blocks in the document: one viewport above the scroll top to two below it.
export function visibleRange(blocks: readonly LayoutBlock[], scrollTop: number, viewportHeight: number): [number, number] {
	const from = firstBlockAt(blocks, scrollTop - viewportHeight);
	let to = from;
	const limit = scrollTop + 2 * viewportHeight;
	while (to < blocks.length && blocks[to].y < limit) to++;
	return [from, to];
}

// A row block starts at its row's start; a header at the start of the row block after it.
function blockStart(blocks: readonly LayoutBlock[], i: number): number {
	const b = blocks[i];
	if (b.kind === 'row') return b.row.start;
	for (let j = i + 1; j < blocks.length; j++) {
		const next = blocks[j];
		if (next.kind === 'row') return next.row.start;
	}
	return Infinity;
}

// Index of the row block that holds position p, or -1.
export function rowBlockOf(blocks: readonly LayoutBlock[], p: number): number {
	let lo = 0;
	let hi = blocks.length;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (blockStart(blocks, mid) <= p) lo = mid + 1;
		else hi = mid;
	}
	for (let i = Math.max(0, lo - 1); i < blocks.length; i++) {
		const b = blocks[i];
		if (b.kind === 'row') return p >= b.row.start && p < b.row.end ? i : -1;
	}
	return -1;
}

// Where the side list jumps to: grouped, each folder's header; otherwise the row that
// holds each group's first item.
export function folderOffsets(layout: GridLayout, groups: readonly FolderGroup[], grouped: boolean): number[] {
	if (grouped) {
		const offsets = groups.map(() => 0);
		for (const b of layout.blocks) if (b.kind === 'header' && b.folder < offsets.length) offsets[b.folder] = b.y;
		return offsets;
	}
	return groups.map((g) => {
		const i = rowBlockOf(layout.blocks, g.first_index ?? 0);
		return i >= 0 ? layout.blocks[i].y : 0;
	});
}

// The folder in view: not grouped, the only group when there is exactly one;
// grouped, the folder of the first block reaching below the scroll top.
export function currentFolder(layout: GridLayout, groupCount: number, grouped: boolean, scrollTop: number): number {
	if (!grouped) return groupCount === 1 ? 0 : -1;
	const i = firstBlockAt(layout.blocks, scrollTop + 1);
	return i < layout.blocks.length ? layout.blocks[i].folder : -1;
}

export function clampScroll(top: number, totalHeight: number, viewportHeight: number): number {
	return Math.min(Math.max(0, top), Math.max(0, totalHeight - viewportHeight));
}
