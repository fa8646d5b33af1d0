// Which items a slideshow shows: the items of one folder group in grid order (the whole
// grid when it is not grouped by folder), chosen from where the user is. Only photos: a
// slideshow of a folder shows its pictures, not its clips.
import { flagVideo } from '$lib/library/grid-reply';
import { groupSizes } from '$lib/library/layout';
import type { LibraryState } from '$lib/library/library-state.svelte';

type ListLibrary = Pick<LibraryState, 'ids' | 'flags' | 'groups' | 'grouped' | 'currentFolder' | 'selection'>;

// The positions [s, e) of the group that holds position p (-1 for none: an empty range).
export function groupRangeAt(lib: ListLibrary, p: number): [number, number] {
	if (p < 0 || p >= lib.ids.length) return [0, 0];
	let s = 0;
	for (const size of groupSizes(lib.groups, lib.ids.length, lib.grouped)) {
		if (p < s + size) return [s, s + size];
		s += size;
	}
	return [0, 0];
}

// The positions of folder group `folder` (not grouped: the whole grid is folder 0).
export function folderRange(lib: ListLibrary, folder: number): [number, number] {
	if (folder < 0) return [0, 0];
	const sizes = groupSizes(lib.groups, lib.ids.length, lib.grouped);
	let s = 0;
	for (let i = 0; i < folder && i < sizes.length; i++) s += sizes[i];
	return folder < sizes.length ? [s, s + sizes[folder]] : [0, 0];
}

// The photos among positions [s, e), in grid order.
function photoPositions(lib: ListLibrary, [s, e]: [number, number]): number[] {
	const out: number[] = [];
	for (let p = s; p < e; p++) if (!flagVideo(lib.flags[p])) out.push(p);
	return out;
}

function idsOf(lib: ListLibrary, range: [number, number]): number[] {
	return photoPositions(lib, range).map((p) => lib.ids[p]);
}

// The Folder menu's slideshow: the current folder.
export function currentFolderSlideshow(lib: ListLibrary): number[] {
	return idsOf(lib, folderRange(lib, lib.currentFolder));
}

// The View menu's slideshow: the viewed item's folder, starting at the first photo at or
// after the viewed item; else the
// folder of the cursor or of the anchor when that item is selected; else the current folder.
export function slideshowFromHere(lib: ListLibrary, viewerIndex: number): number[] {
	const selected = (p: number) => p >= 0 && p < lib.ids.length && lib.selection.has(lib.ids[p]);
	let range: [number, number];
	if (viewerIndex >= 0) range = groupRangeAt(lib, viewerIndex);
	else if (selected(lib.selection.cursor)) range = groupRangeAt(lib, lib.selection.cursor);
	else if (selected(lib.selection.anchor)) range = groupRangeAt(lib, lib.selection.anchor);
	else if (lib.grouped) range = folderRange(lib, lib.currentFolder);
	else range = [0, lib.ids.length];
	const positions = photoPositions(lib, range);
	const ids = positions.map((p) => lib.ids[p]);
	if (viewerIndex < 0 || ids.length < 2) return ids;
	const from = Math.max(0, positions.findIndex((p) => p >= viewerIndex));
	return [...ids.slice(from), ...ids.slice(0, from)];
}
