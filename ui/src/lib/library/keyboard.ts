// The library view's keyboard: which key does what, when the keys are left alone, and
// the targets of the arrow keys across rows and folder headers.
import { itemBoxes, rowBlockOf, type GridLayout } from './layout';

export type LibraryKeyAction =
	| { kind: 'escape' }
	| { kind: 'clear' }
	| { kind: 'toggle-multi' }
	| { kind: 'remove'; action: 'exclude' | 'trash' }
	| { kind: 'invert' }
	| { kind: 'select-all' }
	| { kind: 'open' }
	| { kind: 'rotate'; delta: 90 | -90 }
	| { kind: 'move'; to: 'next' | 'previous' | 'down' | 'up' | 'first' | 'last'; shift: boolean };

export interface KeyLike {
	key: string;
	ctrlKey: boolean;
	shiftKey: boolean;
	altKey: boolean;
	metaKey: boolean;
}

// Where the key came from, and what is open on the page.
export interface KeyContext {
	// shutting down, the viewer, a dialog, view or context menu open, or a menu expanded
	blocked: boolean;
	gridEmpty: boolean;
	// the key comes from inside a menu, a dialog, an input, a text area, a select or an editable element
	fromField: boolean;
	// the key comes from a button, a link or an element with the role of a button
	fromButton: boolean;
	selectionCount: number;
	hasCursor: boolean;
}

const BUTTON_KEYS = new Set(['Enter', ' ', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

export function libraryKeyAction(e: KeyLike, c: KeyContext): LibraryKeyAction | null {
	if (c.blocked || c.gridEmpty || c.fromField) return null;
	const ctrl = e.ctrlKey;
	if (c.fromButton && !ctrl && !e.altKey && !e.metaKey && BUTTON_KEYS.has(e.key)) return null;
	const letter = e.key.length === 1 ? e.key.toLowerCase() : '';
	if (ctrl) {
		// Select all needs the lower-case letter: with Caps Lock it is left alone.
		if (e.key === 'a') return { kind: 'select-all' };
		if (letter === 'd') return { kind: 'clear' };
		if (letter === 'm') return { kind: 'toggle-multi' };
		if (letter === 'i') return { kind: 'invert' };
		if (letter === 'r') return { kind: 'rotate', delta: e.shiftKey ? -90 : 90 };
		if (e.key === 'Home') return { kind: 'move', to: 'first', shift: e.shiftKey };
		if (e.key === 'End') return { kind: 'move', to: 'last', shift: e.shiftKey };
	}
	switch (e.key) {
		case 'Escape':
			return { kind: 'escape' };
		case 'Delete':
			return c.selectionCount > 0 ? { kind: 'remove', action: e.shiftKey ? 'trash' : 'exclude' } : null;
		case 'Enter':
			return c.hasCursor ? { kind: 'open' } : null;
		case 'ArrowRight':
			return { kind: 'move', to: 'next', shift: e.shiftKey };
		case 'ArrowLeft':
			return { kind: 'move', to: 'previous', shift: e.shiftKey };
		case 'ArrowDown':
			return { kind: 'move', to: 'down', shift: e.shiftKey };
		case 'ArrowUp':
			return { kind: 'move', to: 'up', shift: e.shiftKey };
	}
	return null;
}

// The item of the next (or previous) row whose horizontal centre is nearest to the
// cursor item's; header blocks are passed over. The cursor stays when there is none.
export function nearestInRow(layout: GridLayout, aspects: ArrayLike<number>, cursor: number, direction: 1 | -1): number {
	const from = rowBlockOf(layout.blocks, cursor);
	if (from < 0) return cursor;
	const block = layout.blocks[from];
	if (block.kind !== 'row') return cursor;
	const own = itemBoxes(block.row, aspects).find((b) => b.i === cursor);
	if (!own) return cursor;
	const centre = own.x + own.w / 2;
	for (let i = from + direction; i >= 0 && i < layout.blocks.length; i += direction) {
		const b = layout.blocks[i];
		if (b.kind !== 'row') continue;
		let best = cursor;
		let bestDistance = Infinity;
		for (const box of itemBoxes(b.row, aspects)) {
			const d = Math.abs(box.x + box.w / 2 - centre);
			if (d < bestDistance) {
				best = box.i;
				bestDistance = d;
			}
		}
		return best;
	}
	return cursor;
}

// The target of a move; without a cursor every move goes to the first item.
export function moveTarget(to: 'next' | 'previous' | 'down' | 'up' | 'first' | 'last', cursor: number, count: number, layout: GridLayout, aspects: ArrayLike<number>): number {
	if (to === 'first') return 0;
	if (to === 'last') return count - 1;
	if (cursor < 0) return 0;
	if (to === 'next') return cursor + 1;
	if (to === 'previous') return cursor - 1;
	return nearestInRow(layout, aspects, cursor, to === 'down' ? 1 : -1);
}

// The scroll top that brings a row into view with 8 pixels to spare, or null when it is in view.
export function scrollIntoView(blockY: number, blockHeight: number, scrollTop: number, viewportHeight: number): number | null {
	if (blockY < scrollTop) return blockY - 8;
	if (blockY + blockHeight > scrollTop + viewportHeight) return blockY + blockHeight - viewportHeight + 8;
	return null;
}
