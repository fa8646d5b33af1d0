// The two layouts, the item boxes and the searches over the blocks.
import { describe, expect, it } from 'vitest';
import {
	cellSizeFor,
	columnCount,
	currentFolder,
	firstBlockAt,
	folderOffsets,
	gridLayout,
	groupSizes,
	itemBoxes,
	justifiedLayout,
	justifiedRows,
	layoutParams,
	placeImage,
	rowBlockOf,
	turnedFillStyle,
	visibleRange,
	type LayoutBlock
} from './layout';

const rows = (blocks: LayoutBlock[]) => blocks.filter((b) => b.kind === 'row').map((b) => (b.kind === 'row' ? [b.row.start, b.row.end] : []));

describe('cell size and columns', () => {
	it.each([
		{ width: 1000, chosen: 160, cell: 136, columns: 6 },
		{ width: 1200, chosen: 160, cell: 160, columns: 6 },
		{ width: 2400, chosen: 160, cell: 200, columns: 11 },
		{ width: 400, chosen: 64, cell: 64, columns: 5 },
		{ width: 1600, chosen: 320, cell: 320, columns: 4 },
		{ width: 100, chosen: 160, cell: 120, columns: 1 },
		{ width: 20, chosen: 320, cell: 240, columns: 1 }
	])('a viewport of $width with size $chosen: cell $cell, $columns columns', ({ width, chosen, cell, columns }) => {
		expect(cellSizeFor(chosen, width)).toBe(cell);
		expect(columnCount(width, cell)).toBe(columns);
	});
});

describe('grid layout', () => {
	it('an empty grid is two margins tall', () => {
		expect(gridLayout([], layoutParams(1000, true, false), 136)).toEqual({ blocks: [], totalHeight: 24 });
		expect(justifiedLayout([], [], layoutParams(1000, false, false)).totalHeight).toBe(24);
	});

	it('puts a header before each folder and rows of the column count after it', () => {
		const l = gridLayout([7, 2], layoutParams(1000, true, true), 136);
		expect(l.blocks.map((b) => [b.kind, b.y, b.height, b.folder])).toEqual([
			['header', 12, 52, 0],
			['row', 64, 154, 0],
			['row', 228, 154, 0],
			['header', 392, 52, 1],
			['row', 444, 154, 1]
		]);
		expect(rows(l.blocks)).toEqual([
			[0, 6],
			[6, 7],
			[7, 9]
		]);
		expect(l.totalHeight).toBe(444 + 154 + 10 + 12);
	});

	it('groups everything into one group without headers when not grouped', () => {
		expect(groupSizes([{ id: 1, name: 'a', count: 3, taken_at: null }], 5, false)).toEqual([5]);
		expect(groupSizes([], 0, false)).toEqual([]);
		// Counts that overstate the items are cut so no position past the end is laid out.
		expect(groupSizes([{ id: 1, name: 'a', count: 3, taken_at: null }, { id: 2, name: 'b', count: 9, taken_at: null }], 5, true)).toEqual([3, 2]);
	});
});

describe('justified rows', () => {
	const W = 1000; // usable width 976

	it('a single item far too tall for the width stays a row of its own', () => {
		expect(justifiedRows([0.01], 0, 1, W)).toEqual([{ start: 0, end: 1, height: 160 }]);
		// Between others it cannot share a row of an acceptable height, yet every position is laid out.
		const r = justifiedRows([1.5, 1.5, 1.5, 1.5, 1.5, 0.01, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5], 0, 12, W);
		expect(r.map((row) => [row.start, row.end]).flat()).toContain(12);
		for (let k = 1; k < r.length; k++) expect(r[k].start).toBe(r[k - 1].end);
	});

	it('the last row is never taller than 160 and does not stretch', () => {
		const r = justifiedRows([1, 1], 0, 2, W);
		expect(r).toEqual([{ start: 0, end: 2, height: 160 }]);
		const boxes = itemBoxes({ y: 0, height: r[0].height, start: 0, end: 2 }, [1, 1]);
		expect(boxes[1].x + boxes[1].w).toBeLessThan(W - 12);
	});

	it('fills each row but the last to the usable width', () => {
		const aspects = Array.from({ length: 40 }, (_, i) => [1.5, 0.75, 1, 1.33, 2][i % 5]);
		const r = justifiedRows(aspects, 0, 40, W);
		expect(r[0].start).toBe(0);
		expect(r[r.length - 1].end).toBe(40);
		for (const row of r.slice(0, -1)) {
			const boxes = itemBoxes({ y: 0, ...row }, aspects);
			const last = boxes[boxes.length - 1];
			expect(last.x + last.w).toBeCloseTo(W - 12, 6);
			expect(row.height).toBeGreaterThanOrEqual(128);
			expect(row.height).toBeLessThanOrEqual(192);
		}
		for (let k = 1; k < r.length; k++) expect(r[k].start).toBe(r[k - 1].end);
	});

	it('of two breaks of equal cost keeps the one with the earlier start', () => {
		// Usable width 316: [2][0.25, 2] costs (158-160)² + 10 + (136-160)² + 10 = 600, and
		// [2, 0.25][2] costs (136-160)² + 10 + (158-160)² + 10 = 600 as well.
		const r = justifiedRows([2, 0.25, 2], 0, 3, 316 + 24);
		expect(r).toEqual([
			{ start: 0, end: 1, height: 158 },
			{ start: 1, end: 3, height: 136 }
		]);
	});

	it('an aspect of zero or not a number does not stall the layout', () => {
		const r = justifiedRows([0, Number.NaN, 1.5, Infinity], 0, 4, W);
		expect(r[r.length - 1].end).toBe(4);
		expect(r.every((row) => Number.isFinite(row.height))).toBe(true);
	});

	it('runs each group separately, under its header', () => {
		const l = justifiedLayout([3, 2], [1, 1, 1, 1, 1], layoutParams(W, true, false));
		expect(l.blocks.map((b) => b.kind)).toEqual(['header', 'row', 'header', 'row']);
		expect(rows(l.blocks)).toEqual([
			[0, 3],
			[3, 5]
		]);
	});
});

describe('item boxes and placement', () => {
	it('fits the aspect into the square cell of the grid layout', () => {
		const boxes = itemBoxes({ y: 0, height: 100, start: 0, end: 2, cell: 100 }, [2, 0.5]);
		expect(boxes[0]).toMatchObject({ x: 12, dy: 25, w: 100, h: 50, frameX: 12, frameWidth: 100 });
		expect(boxes[1]).toMatchObject({ x: 12 + 110 + 25, dy: 0, w: 50, h: 100, frameX: 122 });
	});

	it.each([
		{ degrees: 0, width: 100, height: 50, transform: 'translate(12px, 225px)' },
		{ degrees: 90, width: 50, height: 100, transform: 'translate(37px, 200px) rotate(90deg)' },
		{ degrees: 180, width: 100, height: 50, transform: 'translate(12px, 225px) rotate(180deg)' },
		{ degrees: 270, width: 50, height: 100, transform: 'translate(37px, 200px) rotate(270deg)' }
	])('turns the element by $degrees about the box centre', ({ degrees, width, height, transform }) => {
		const box = { i: 0, x: 12, dy: 25, w: 100, h: 50, frameX: 12, frameWidth: 100, frameHeight: 100 };
		expect(placeImage(box, 200, degrees)).toEqual({ width, height, transform });
	});

	it.each([
		[0, 'width:100%;height:100%'],
		[90, 'width:100cqh;height:100cqw;transform:rotate(90deg)'],
		[180, 'width:100%;height:100%;transform:rotate(180deg)'],
		[270, 'width:100cqh;height:100cqw;transform:rotate(270deg)']
	])('a thumbnail turned by %i fills its box', (degrees, style) => {
		expect(turnedFillStyle(degrees)).toBe(style);
	});
});

describe('searching the blocks', () => {
	const layout = gridLayout([7, 2], layoutParams(1000, true, false), 136);
	// blocks: H0 12-64, R 64-200 (0..6), R 210-346 (6..7), H1 356-408, R 408-544 (7..9)

	it.each([
		{ p: 0, block: 1 },
		{ p: 5, block: 1 },
		{ p: 6, block: 2 },
		{ p: 7, block: 4 },
		{ p: 8, block: 4 },
		{ p: 9, block: -1 },
		{ p: -1, block: -1 }
	])('position $p lies in block $block', ({ p, block }) => {
		expect(rowBlockOf(layout.blocks, p)).toBe(block);
	});

	it('finds the row block past a header whose group is empty', () => {
		const l = gridLayout([2, 0, 2], layoutParams(1000, true, false), 136);
		expect(rowBlockOf(l.blocks, 2)).toBe(l.blocks.length - 1);
	});

	it.each([
		{ height: 0, index: 0 },
		{ height: 64, index: 0 },
		{ height: 65, index: 1 },
		{ height: 350, index: 3 },
		{ height: 5000, index: 5 }
	])('the first block reaching height $height is $index', ({ height, index }) => {
		expect(firstBlockAt(layout.blocks, height)).toBe(index);
	});

	it('renders one viewport above and two below the scroll top', () => {
		const many = gridLayout([600], layoutParams(1000, false, false), 136);
		const [from, to] = visibleRange(many.blocks, 2000, 500);
		expect(many.blocks[from].y + many.blocks[from].height).toBeGreaterThanOrEqual(1500);
		expect(many.blocks[from - 1].y + many.blocks[from - 1].height).toBeLessThan(1500);
		expect(many.blocks[to - 1].y).toBeLessThan(3000);
		expect(many.blocks[to].y).toBeGreaterThanOrEqual(3000);
	});

	it('gives each folder its jump offset', () => {
		const groups = [
			{ id: 1, name: 'a', count: 7, taken_at: null, first_index: 0 },
			{ id: 2, name: 'b', count: 2, taken_at: null, first_index: 7 }
		];
		expect(folderOffsets(layout, groups, true)).toEqual([12, 356]);
		const flat = gridLayout([9], layoutParams(1000, false, false), 136);
		expect(folderOffsets(flat, groups, false)).toEqual([12, 158]);
		expect(folderOffsets(flat, [{ id: 3, name: 'c', count: 1, taken_at: null }], false)).toEqual([12]);
	});

	it.each([
		{ scrollTop: 0, grouped: true, groups: 2, folder: 0 },
		{ scrollTop: 355, grouped: true, groups: 2, folder: 1 },
		{ scrollTop: 344, grouped: true, groups: 2, folder: 0 },
		{ scrollTop: 9999, grouped: true, groups: 2, folder: -1 },
		{ scrollTop: 400, grouped: false, groups: 1, folder: 0 },
		{ scrollTop: 0, grouped: false, groups: 2, folder: -1 }
	])('the current folder at $scrollTop (grouped $grouped) is $folder', ({ scrollTop, grouped, groups, folder }) => {
		expect(currentFolder(layout, groups, grouped, scrollTop)).toBe(folder);
	});
});
