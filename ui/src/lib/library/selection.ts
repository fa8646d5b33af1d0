// The library's selection: a set of ids in the order they were added, with an anchor
// (where a Shift range starts) and a cursor (the item last clicked or moved to), both
// grid positions or -1. The rules for clicks, Shift, Ctrl and keyboard moves live here;
// the page counts a tick after each change so that views that show it follow.
import { flagRating, flagStarred, flagVideo } from './grid-reply';

export interface GridArrays {
	ids: ArrayLike<number>;
	flags: ArrayLike<number>;
}

export interface ClickModifiers {
	shift: boolean;
	ctrl: boolean;
	fromCheck: boolean;
}

export class Selection {
	ids = new Set<number>();
	// Star state of the selected ids, from the grid flags and the star actions.
	starred = new Map<number, boolean>();
	anchor = -1;
	cursor = -1;
	resettable = 0;

	get count(): number {
		return this.ids.size;
	}

	has(id: number): boolean {
		return this.ids.has(id);
	}

	#range(a: number, b: number, grid: GridArrays) {
		const [lo, hi] = a <= b ? [a, b] : [b, a];
		for (let i = lo; i <= hi && i < grid.ids.length; i++) this.ids.add(grid.ids[i]);
	}

	// A click on the item at p: Shift extends from the anchor (adding to the selection in
	// toggle mode), toggle mode flips the item, a plain click selects it alone.
	click(p: number, m: ClickModifiers, multiSelect: boolean, grid: GridArrays): void {
		if (p < 0 || p >= grid.ids.length) return;
		const toggle = multiSelect || m.ctrl || m.fromCheck;
		const id = grid.ids[p];
		if (m.shift && this.anchor >= 0) {
			if (!toggle) this.ids.clear();
			this.#range(this.anchor, p, grid);
		} else if (toggle) {
			if (this.ids.has(id)) this.ids.delete(id);
			else this.ids.add(id);
			this.anchor = p;
		} else {
			this.ids = new Set([id]);
			this.anchor = p;
		}
		this.cursor = p;
	}

	// A keyboard move to q: with Shift and an anchor the range anchor..q, else q alone.
	moveTo(q: number, shift: boolean, grid: GridArrays): number {
		const n = grid.ids.length;
		if (n === 0) return -1;
		q = Math.min(n - 1, Math.max(0, q));
		if (shift && this.anchor >= 0) {
			this.ids.clear();
			this.#range(this.anchor, q, grid);
			this.cursor = q;
		} else {
			this.ids = new Set([grid.ids[q]]);
			this.anchor = q;
			this.cursor = q;
		}
		return q;
	}

	selectOnly(p: number, grid: GridArrays): void {
		this.ids = new Set([grid.ids[p]]);
		this.starred.clear();
		this.anchor = p;
		this.cursor = p;
	}

	selectAll(grid: GridArrays): void {
		this.ids = new Set(Array.from(grid.ids));
	}

	invert(grid: GridArrays): void {
		const next = new Set<number>();
		for (let i = 0; i < grid.ids.length; i++) if (!this.ids.has(grid.ids[i])) next.add(grid.ids[i]);
		this.ids = next;
		this.anchor = -1;
		this.cursor = -1;
	}

	selectStarred(grid: GridArrays): void {
		const next = new Set<number>();
		for (let i = 0; i < grid.ids.length; i++) {
			const f = grid.flags[i];
			if (flagRating(f) > 0 || flagStarred(f)) next.add(grid.ids[i]);
		}
		this.ids = next;
		this.anchor = -1;
		this.cursor = -1;
	}

	selectRange(s: number, e: number, anchor: number, grid: GridArrays): void {
		const next = new Set<number>();
		for (let i = s; i < e && i < grid.ids.length; i++) next.add(grid.ids[i]);
		this.ids = next;
		this.anchor = anchor;
		this.cursor = anchor;
	}

	clear(): void {
		this.ids = new Set();
		this.starred.clear();
		this.resettable = 0;
	}

	// After a new grid: selected ids that left it leave the selection; anchor and cursor
	// follow their ids to their new positions (or -1).
	carryOver(oldIds: ArrayLike<number>, grid: GridArrays, keepPositions: boolean): void {
		const present = new Map<number, number>();
		for (let i = 0; i < grid.ids.length; i++) present.set(grid.ids[i], i);
		for (const id of [...this.ids]) if (!present.has(id)) this.ids.delete(id);
		if (keepPositions) return;
		const follow = (p: number) => (p >= 0 && p < oldIds.length ? (present.get(oldIds[p]) ?? -1) : -1);
		this.anchor = follow(this.anchor);
		this.cursor = follow(this.cursor);
	}

	// The star map and the count of selected photos with a resettable edit, in one pass.
	recompute(grid: GridArrays, edited: ReadonlySet<number>): void {
		if (this.ids.size === 0) {
			this.starred.clear();
			this.resettable = 0;
			return;
		}
		for (const id of [...this.starred.keys()]) if (!this.ids.has(id)) this.starred.delete(id);
		let resettable = 0;
		for (let i = 0; i < grid.ids.length; i++) {
			const id = grid.ids[i];
			if (!this.ids.has(id)) continue;
			this.starred.set(id, flagStarred(grid.flags[i]));
			if (!flagVideo(grid.flags[i]) && edited.has(id)) resettable++;
		}
		this.resettable = resettable;
	}

	allStarred(): boolean {
		if (this.ids.size === 0) return false;
		for (const id of this.ids) if (!this.starred.get(id)) return false;
		return true;
	}
}

export interface SelectionRating {
	rating: number;
	mixed: boolean;
	// Every selected item carries the star (the star button then reads as pressed).
	starred: boolean;
}

export function selectionRating(sel: ReadonlySet<number>, grid: GridArrays): SelectionRating {
	if (sel.size === 0) return { rating: 0, mixed: false, starred: false };
	let common = -1;
	let mixed = false;
	let starred = true;
	for (let i = 0; i < grid.ids.length; i++) {
		if (!sel.has(grid.ids[i])) continue;
		const r = flagRating(grid.flags[i]);
		if (common < 0) common = r;
		else if (r !== common) mixed = true;
		starred &&= flagStarred(grid.flags[i]);
	}
	return { rating: mixed ? 0 : Math.max(0, common), mixed, starred: starred && common >= 0 };
}

export function selectedPhotos(sel: ReadonlySet<number>, grid: GridArrays): number[] {
	const out: number[] = [];
	for (let i = 0; i < grid.ids.length; i++) if (sel.has(grid.ids[i]) && !flagVideo(grid.flags[i])) out.push(grid.ids[i]);
	return out;
}
