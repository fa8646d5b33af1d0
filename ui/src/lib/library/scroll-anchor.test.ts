// Keeping the place across a reload and a resize.
import { describe, expect, it } from 'vitest';
import { gridLayout, justifiedLayout, layoutParams, cellSizeFor } from './layout';
import { restoreFetchAnchor, restoreResizeAnchor, takeFetchAnchor, takeResizeAnchor } from './scroll-anchor';

const groups = (sizes: number[]) => sizes.map((count, i) => ({ id: 100 + i, name: `f${i}`, count, taken_at: null }));
const idsOf = (n: number, first = 1) => Uint32Array.from({ length: n }, (_, i) => first + i);

describe('reload', () => {
	const before = gridLayout([60], layoutParams(1000, false, false), 136); // 6 columns, rows 146 apart
	const ids = idsOf(60);

	it('keeps the item at the top at the same height when items were added above it', () => {
		const anchor = takeFetchAnchor(before, ids, 12 + 146 * 3 + 40)!;
		expect(anchor).toEqual({ id: 19, offset: 40 });
		// Six new items in front: the anchor's row moves down by one row.
		const after = gridLayout([66], layoutParams(1000, false, false), 136);
		const newIds = Uint32Array.from([...idsOf(6, 1000), ...ids]);
		expect(restoreFetchAnchor(anchor, after, newIds, 500)).toBe(12 + 146 * 4 + 40);
	});

	it('skips rows wholly above the scroll top', () => {
		// The scroll top exactly at the end of row 0 (its bottom at 148): row 1 is the anchor.
		expect(takeFetchAnchor(before, ids, 148)).toEqual({ id: 7, offset: 148 - 158 });
	});

	it('gives nothing when the anchor item left the grid', () => {
		expect(restoreFetchAnchor({ id: 999, offset: 0 }, before, ids, 500)).toBeNull();
	});

	it('clamps to the layout', () => {
		const small = gridLayout([6], layoutParams(1000, false, false), 136);
		expect(restoreFetchAnchor({ id: 1, offset: 9000 }, small, ids, 500)).toBe(0);
	});
});

describe('resize', () => {
	const p = (w: number) => layoutParams(w, true, false);

	it('keeps a folder header at the top at its offset, capped inside the header', () => {
		const wide = gridLayout([20, 20], p(1400), cellSizeFor(160, 1400));
		const header = wide.blocks.find((b) => b.kind === 'header' && b.folder === 1)!;
		const anchor = takeResizeAnchor(wide, groups([20, 20]), idsOf(40), header.y + 30)!;
		expect(anchor).toMatchObject({ kind: 'folder', folder: 1, folderId: 101, offset: 30 });
		const narrow = gridLayout([20, 20], p(700), cellSizeFor(160, 700));
		const narrowHeader = narrow.blocks.find((b) => b.kind === 'header' && b.folder === 1)!;
		expect(restoreResizeAnchor(anchor, narrow, groups([20, 20]), idsOf(40), 300)).toBe(narrowHeader.y + 30);
		expect(restoreResizeAnchor({ ...anchor, offset: 400 }, narrow, groups([20, 20]), idsOf(40), 300)).toBe(narrowHeader.y + 51);
	});

	it('keeps the first item of the top row in its row when the column count changes', () => {
		const params = layoutParams(1400, false, false);
		const wide = justifiedLayout([200], new Float32Array(200).fill(1.5), params);
		const row = wide.blocks[5];
		const anchor = takeResizeAnchor(wide, groups([200]), idsOf(200), row.y + 10)!;
		expect(anchor.kind).toBe('media');
		const narrow = justifiedLayout([200], new Float32Array(200).fill(1.5), layoutParams(800, false, false));
		const top = restoreResizeAnchor(anchor, narrow, groups([200]), idsOf(200), 600)!;
		const holder = narrow.blocks.find((b) => b.kind === 'row' && anchor.kind === 'media' && b.row.start <= anchor.position && anchor.position < b.row.end)!;
		expect(top).toBe(holder.y + 10);
	});

	it('does nothing for a folder that is gone', () => {
		const l = gridLayout([5], p(1000), 136);
		expect(restoreResizeAnchor({ kind: 'folder', folder: 0, folderId: 55, offset: 0 }, l, groups([5]), idsOf(5), 300)).toBeNull();
	});
});
