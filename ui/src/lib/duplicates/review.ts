// The duplicate review's records as the dialog uses them: the groups flattened into entries,
// the extras (every item that is not its group's keeper), the selection rules, paging, and
// where the actions menu goes. Pure functions; the dialog's state lives in review-dialog.
import type { DuplicateGroup, DuplicateItem } from '$lib/backend-types';

export const PAGE_SIZE = 100;

export interface ReviewEntry {
	group: number;
	index: number;
	item: DuplicateItem;
	keepId: number;
}

export function flattenGroups(groups: readonly DuplicateGroup[]): ReviewEntry[] {
	const out: ReviewEntry[] = [];
	groups.forEach((g, group) => g.items.forEach((item, index) => out.push({ group, index, item, keepId: g.keep_id })));
	return out;
}

// Ids of the entries that are not their group's keeper, in entry order.
export function extrasOf(entries: readonly ReviewEntry[]): number[] {
	return entries.filter((e) => e.item.id !== e.keepId).map((e) => e.item.id);
}

// Ticking or unticking an extra; anything else leaves the selection as it is.
export function toggleSelection(selection: readonly number[], extras: ReadonlySet<number>, id: number, checked: boolean): number[] {
	if (!extras.has(id)) return [...selection];
	if (checked) return selection.includes(id) ? [...selection] : [...selection, id];
	return selection.filter((s) => s !== id);
}

// A right click: on the keeper nothing happens; on a selected extra the whole selection stays
// and the menu opens; on another extra it alone is selected and the menu opens.
export function contextSelection(selection: readonly number[], id: number, keepId: number): { selection: number[]; menu: boolean } {
	if (id === keepId) return { selection: [...selection], menu: false };
	if (selection.includes(id)) return { selection: [...selection], menu: true };
	return { selection: [id], menu: true };
}

export interface Paging {
	pageCount: number;
	page: number;
	start: number;
	end: number;
}

export function paging(count: number, page: number, size = PAGE_SIZE): Paging {
	const pageCount = Math.max(1, Math.ceil(count / size));
	const clamped = Math.min(Math.max(0, page), pageCount - 1);
	return { pageCount, page: clamped, start: clamped * size, end: Math.min(count, (clamped + 1) * size) };
}

// The distinct groups (by keeper) that the selection touches.
export function selectedGroups(selection: readonly number[], keepOf: ReadonlyMap<number, number>): number {
	return new Set(selection.map((id) => keepOf.get(id))).size;
}

export function selectedAnnotated(selection: readonly number[], annotated: ReadonlyMap<number, boolean>): number {
	return selection.filter((id) => annotated.get(id)).length;
}

// The actions menu at the pointer, kept inside the window.
export function menuPosition(x: number, y: number, width: number, height: number): { x: number; y: number } {
	return { x: Math.max(8, Math.min(x, width - 244)), y: Math.max(8, Math.min(y, height - 112)) };
}

// Whether the entry at `i` of a page starting at `start` gets its group's heading.
export function startsGroup(entries: readonly ReviewEntry[], i: number, start: number): boolean {
	return i === start || entries[i].group !== entries[i - 1]?.group;
}
