// The main page's keys: where a key came from, whether the library takes it, and the
// selection action it runs. Which key means what is the library keyboard's rule
// (library/keyboard.ts); this carries the chosen action out.
import { libraryKeyAction, type KeyLike } from '$lib/library/keyboard';
import type { SelectionActions } from '../library/selection-actions';

// Keys from these are the element's own (typing, a menu or a dialog's keys).
const FIELD_SELECTOR =
	'[role="menu"], [role="dialog"], [role="alertdialog"], dialog, input, textarea, select, [contenteditable=""], [contenteditable="true"]';
const BUTTON_SELECTOR = 'button, a, [role="button"]';

interface ClosestLike {
	closest(selector: string): unknown;
}

export function keyTargetInfo(target: unknown): { fromField: boolean; fromButton: boolean } {
	const el = target !== null && typeof target === 'object' && typeof (target as ClosestLike).closest === 'function' ? (target as ClosestLike) : null;
	return {
		fromField: !!el?.closest(FIELD_SELECTOR),
		fromButton: !!el?.closest(BUTTON_SELECTOR)
	};
}

export interface KeyEventLike extends KeyLike {
	defaultPrevented: boolean;
	target: unknown;
	preventDefault(): void;
}

// What is open on the page and the state of the grid when the key arrives.
export interface KeyPageState {
	blocked: boolean;
	gridEmpty: boolean;
	selectionCount: number;
	hasCursor: boolean;
}

// The library actions that keys start besides the selection's.
export interface KeyLibraryActions {
	// The remove dialog for the selection.
	remove: (action: 'exclude' | 'trash') => void;
	// Turn the selection by a quarter.
	rotate: (delta: 90 | -90) => void;
}

// Runs the key's action; returns whether the library took the key.
export function handleWindowKey(e: KeyEventLike, page: KeyPageState, actions: SelectionActions, library: KeyLibraryActions): boolean {
	if (e.defaultPrevented) return false;
	const action = libraryKeyAction(e, { ...page, ...keyTargetInfo(e.target) });
	if (!action) return false;
	e.preventDefault();
	switch (action.kind) {
		case 'escape':
			actions.escape();
			break;
		case 'clear':
			actions.clear();
			break;
		case 'toggle-multi':
			actions.toggleMultiSelect();
			break;
		case 'invert':
			actions.invert();
			break;
		case 'select-all':
			actions.selectAll();
			break;
		case 'open':
			actions.open(actions.cursor());
			break;
		case 'move':
			actions.move(action.to, action.shift);
			break;
		case 'remove':
			library.remove(action.action);
			break;
		case 'rotate':
			library.rotate(action.delta);
			break;
	}
	return true;
}
