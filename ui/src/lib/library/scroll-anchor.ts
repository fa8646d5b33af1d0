// Keeping the user's place: which item (or folder header) is at the top of the view
// before a reload or a resize, and where the scroll top must go afterwards so that it
// stays at the same height.
import type { FolderGroup } from './grid-reply';
import { clampScroll, firstBlockAt, rowBlockOf, type GridLayout } from './layout';

export interface FetchAnchor {
	id: number;
	offset: number;
}

// Before a grid fetch: the first item of the first row not wholly above the scroll top.
export function takeFetchAnchor(layout: GridLayout, ids: ArrayLike<number>, scrollTop: number): FetchAnchor | null {
	for (let i = firstBlockAt(layout.blocks, scrollTop); i < layout.blocks.length; i++) {
		const b = layout.blocks[i];
		if (b.kind !== 'row' || b.y + b.height <= scrollTop) continue;
		if (b.row.start >= ids.length) return null;
		return { id: ids[b.row.start], offset: scrollTop - b.y };
	}
	return null;
}

export function indexOfId(ids: ArrayLike<number>, id: number, hint = -1): number {
	if (hint >= 0 && hint < ids.length && ids[hint] === id) return hint;
	for (let i = 0; i < ids.length; i++) if (ids[i] === id) return i;
	return -1;
}

// After it: the anchor item's row at the same distance from the top, or null when the
// item is gone.
export function restoreFetchAnchor(anchor: FetchAnchor, layout: GridLayout, ids: ArrayLike<number>, viewportHeight: number): number | null {
	const p = indexOfId(ids, anchor.id);
	if (p < 0) return null;
	const b = rowBlockOf(layout.blocks, p);
	if (b < 0) return null;
	return clampScroll(layout.blocks[b].y + anchor.offset, layout.totalHeight, viewportHeight);
}

export type ResizeAnchor =
	| { kind: 'folder'; folder: number; folderId: number | null; offset: number }
	| { kind: 'media'; id: number; position: number; offset: number };

export function takeResizeAnchor(layout: GridLayout, groups: readonly FolderGroup[], ids: ArrayLike<number>, scrollTop: number): ResizeAnchor | null {
	if (ids.length === 0) return null;
	const i = firstBlockAt(layout.blocks, scrollTop);
	const b = layout.blocks[i];
	if (!b) return null;
	const offset = scrollTop - b.y;
	if (b.kind === 'header') return { kind: 'folder', folder: b.folder, folderId: groups[b.folder]?.id ?? null, offset };
	if (b.row.start >= ids.length) return null;
	return { kind: 'media', id: ids[b.row.start], position: b.row.start, offset };
}

export function restoreResizeAnchor(
	anchor: ResizeAnchor,
	layout: GridLayout,
	groups: readonly FolderGroup[],
	ids: ArrayLike<number>,
	viewportHeight: number
): number | null {
	let blockIndex = -1;
	let offset = anchor.offset;
	if (anchor.kind === 'folder') {
		const folder = anchor.folderId !== null ? groups.findIndex((g) => g.id === anchor.folderId) : anchor.folder < groups.length ? anchor.folder : -1;
		if (folder < 0) return null;
		blockIndex = layout.blocks.findIndex((b) => b.kind === 'header' && b.folder === folder);
		if (blockIndex < 0) return null;
		offset = Math.min(offset, layout.blocks[blockIndex].height - 1);
	} else {
		const p = indexOfId(ids, anchor.id, anchor.position);
		if (p < 0) return null;
		blockIndex = rowBlockOf(layout.blocks, p);
		if (blockIndex < 0) return null;
		offset = Math.min(offset, layout.blocks[blockIndex].height - 1);
	}
	return clampScroll(layout.blocks[blockIndex].y + offset, layout.totalHeight, viewportHeight);
}
