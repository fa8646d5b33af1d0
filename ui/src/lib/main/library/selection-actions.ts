// What the main page does with the library's selection and the items in it, whichever
// way the user asked (click, key, menu): select, extend, clear, invert, move the
// cursor, select the current folder, open an item, jump to a folder. Every change ends
// with the selection recomputed, so that the views that show it follow.
import { moveTarget } from '$lib/library/keyboard';
import type { GridLayout } from '$lib/library/layout';
import type { LibraryState } from '$lib/library/library-state.svelte';
import type { InteractionSignals } from '$lib/library/refresh-throttle';
import type { ClickModifiers } from '$lib/library/selection';

export type MoveDirection = 'next' | 'previous' | 'down' | 'up' | 'first' | 'last';

export interface SelectionActionsDeps {
	lib: LibraryState;
	interaction: Pick<InteractionSignals, 'notice'>;
	// Shows the item at a position in the viewer.
	openViewer: (p: number) => void;
}

// Where "select this folder" anchors the range [s, e) of the folder: the cursor when it
// lies in the folder on screen, else the first row of the folder that is on screen,
// else the folder's first item.
export function folderSelectionAnchor(
	range: readonly [number, number],
	folder: number,
	cursor: number,
	layout: GridLayout,
	scrollTop: number,
	viewportHeight: number
): number {
	const [s, e] = range;
	const inView = (y: number, h: number) => y + h > scrollTop && y < scrollTop + viewportHeight;
	const cursorBlock = layout.blocks.find((b) => b.kind === 'row' && cursor >= b.row.start && cursor < b.row.end);
	if (cursor >= s && cursor < e && cursorBlock && cursorBlock.folder === folder && inView(cursorBlock.y, cursorBlock.height)) return cursor;
	const from = layout.blocks.findIndex((b) => b.y + b.height >= scrollTop + 1);
	for (let i = Math.max(0, from); i < layout.blocks.length && layout.blocks[i].folder === folder; i++) {
		const b = layout.blocks[i];
		if (b.kind === 'row') return b.row.start >= s && b.row.start < e ? b.row.start : s;
	}
	return s;
}

export class SelectionActions {
	constructor(private readonly d: SelectionActionsDeps) {}

	changed(): void {
		this.d.lib.recomputeSelection();
	}

	cursor(): number {
		return this.d.lib.selection.cursor;
	}

	click(p: number, m: ClickModifiers): void {
		const { lib } = this.d;
		lib.selection.click(p, m, lib.multiSelect, lib);
		this.changed();
	}

	// A double-click or Enter shows the item in the viewer, which plays videos as well (the
	// desktop's player cannot be reached from a browser tab; the item menu still offers it).
	open(p: number): void {
		if (p < 0 || p >= this.d.lib.ids.length) return;
		this.d.openViewer(p);
	}

	clear(): void {
		this.d.lib.selection.clear();
		this.d.lib.statusMessage = null;
		this.changed();
	}

	selectAll(): void {
		this.d.lib.selection.selectAll(this.d.lib);
		this.changed();
	}

	invert(): void {
		this.d.lib.selection.invert(this.d.lib);
		this.changed();
	}

	selectStarred(): void {
		this.d.lib.selection.selectStarred(this.d.lib);
		this.changed();
	}

	toggleMultiSelect(): void {
		this.d.lib.multiSelect = !this.d.lib.multiSelect;
	}

	// Escape: the selection goes first, then multi-select mode.
	escape(): void {
		if (this.d.lib.selection.count > 0) this.clear();
		else this.d.lib.multiSelect = false;
	}

	move(to: MoveDirection, shift: boolean): void {
		const { lib } = this.d;
		lib.interactions.invalidate();
		this.d.interaction.notice();
		const q = lib.selection.moveTo(moveTarget(to, lib.selection.cursor, lib.ids.length, lib.layout, lib.aspects), shift, lib);
		this.changed();
		if (q >= 0) lib.revealPosition(q);
	}

	selectCurrentFolder(): void {
		const { lib } = this.d;
		const folder = lib.currentFolder;
		if (folder < 0) return;
		const range = lib.folderRange(folder);
		if (range[1] <= range[0]) return;
		const anchor = folderSelectionAnchor(range, folder, lib.selection.cursor, lib.layout, lib.scrollTop, lib.viewportHeight);
		lib.selection.selectRange(range[0], range[1], anchor, lib);
		this.changed();
	}

	// A jump from the folder list leaves a grid opened around one item.
	jumpToFolder(folder: number): void {
		const { lib } = this.d;
		if (lib.includeId !== null) {
			lib.includeId = null;
			lib.openings.invalidate();
		}
		lib.interactions.invalidate();
		this.d.interaction.notice();
		lib.setScrollTop(lib.offsets[folder] ?? 0);
	}
}
