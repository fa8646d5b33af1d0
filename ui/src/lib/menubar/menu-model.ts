// The mechanics of the page's menu bar that do not need a document: the two action
// lists, where a popover goes, which entries take the focus, and what each key does.
import { isTabKey } from '$lib/focus-by-input';

export interface MenuItemDefinition {
	id: string;
	label: string;
	shortcut?: string;
	checked?: boolean;
	disabled?: boolean;
	kind?: 'separator' | string;
}

export interface MenuDefinition {
	id: string;
	label: string;
	accessKey: string;
	items: MenuItemDefinition[];
}

// The host receives the menu's trigger with these, to give the focus back there when
// the dialog they open closes.
export const anchoredMenuActions: ReadonlySet<string> = new Set([
	'options', 'print', 'slideshow', 'folder-slideshow', 'auto-tags', 'duplicate-review', 'reset-edits', 'local-help', 'shortcuts', 'about'
]);

// After these the bar leaves the focus where the action put it (the setup wizard takes it).
export const noRefocusMenuActions: ReadonlySet<string> = new Set([
	'folder-add', 'folder-manage', 'export', 'local-help', 'shortcuts', 'about', 'options', 'print', 'slideshow', 'folder-slideshow',
	'auto-tags', 'duplicate-review', 'reset-edits', 'view-library', 'view-editor', 'exit-app', 'setup-wizard'
]);

export interface PopoverPlacement {
	left: number;
	top: number;
	width: number;
	maxHeight: number;
}

export function popoverPlacement(triggerLeft: number, triggerBottom: number, viewportWidth: number, viewportHeight: number): PopoverPlacement {
	const width = Math.min(344, viewportWidth - 16);
	const left = Math.max(4, Math.min(triggerLeft, viewportWidth - width - 8));
	return { left, top: triggerBottom, width, maxHeight: Math.max(0, viewportHeight - triggerBottom - 4) };
}

export function isSeparator(item: MenuItemDefinition): boolean {
	return item.kind === 'separator';
}

// Positions (in the menu's item list) of the entries that can take the focus.
export function focusableEntries(items: readonly MenuItemDefinition[]): number[] {
	const out: number[] = [];
	items.forEach((item, i) => {
		if (!isSeparator(item) && !item.disabled) out.push(i);
	});
	return out;
}

// Index i among `count` entries, wrapping at both ends.
export function wrapIndex(i: number, count: number): number {
	return count === 0 ? -1 : (((i % count) + count) % count);
}

// The entry position that the focus moves to from `current` (an item position, or -1
// when no entry has it) by `delta` among the focusable entries; -1 when there is none.
export function stepEntry(items: readonly MenuItemDefinition[], current: number, delta: number): number {
	const entries = focusableEntries(items);
	if (entries.length === 0) return -1;
	const at = entries.indexOf(current);
	if (at < 0) return delta >= 0 ? entries[0] : entries[entries.length - 1];
	return entries[wrapIndex(at + delta, entries.length)];
}

export interface KeyLike {
	key: string;
	code?: string;
	altKey: boolean;
	ctrlKey: boolean;
	shiftKey: boolean;
	metaKey?: boolean;
}

// The letter an Alt combination names: the key itself, or the physical key when the
// layout turned Alt+letter into another character.
function accessLetter(e: KeyLike): string {
	if (/^[A-Za-z0-9]$/.test(e.key)) return e.key.toLowerCase();
	const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code ?? '');
	return m ? (m[1] ?? m[2]).toLowerCase() : '';
}

// The menu whose access key an Alt combination names (Alt without Ctrl and Shift), or -1.
export function accessKeyMenu(menus: readonly MenuDefinition[], e: KeyLike): number {
	if (!e.altKey || e.ctrlKey || e.shiftKey) return -1;
	const letter = accessLetter(e);
	if (!letter) return -1;
	return menus.findIndex((m) => m.accessKey.toLowerCase() === letter);
}

export type MenuCommand =
	| { kind: 'open'; menu: number; at: 'first' | 'last' }
	| { kind: 'focus-trigger'; menu: number }
	| { kind: 'close'; refocus: boolean }
	| { kind: 'focus-entry'; delta: 1 | -1 }
	| { kind: 'switch'; menu: number }
	| { kind: 'none' };

export interface KeyOutcome {
	command: MenuCommand;
	// The event is consumed: no default action and it does not reach the page.
	consume: boolean;
}

const NONE: KeyOutcome = { command: { kind: 'none' }, consume: false };

// A key on the trigger of menu `index`.
export function triggerKey(e: KeyLike, menus: readonly MenuDefinition[], index: number, openMenu: number, disabled: boolean): KeyOutcome {
	if (disabled) return NONE;
	if (e.altKey && !e.ctrlKey && !e.shiftKey) {
		const target = accessKeyMenu(menus, e);
		return target < 0 ? NONE : { command: { kind: 'open', menu: target, at: 'first' }, consume: true };
	}
	switch (e.key) {
		case 'ArrowDown':
		case 'Enter':
		case ' ':
			return { command: { kind: 'open', menu: index, at: 'first' }, consume: true };
		case 'ArrowUp':
			return { command: { kind: 'open', menu: index, at: 'last' }, consume: true };
		case 'ArrowRight':
			return { command: { kind: 'focus-trigger', menu: wrapIndex(index + 1, menus.length) }, consume: true };
		case 'ArrowLeft':
			return { command: { kind: 'focus-trigger', menu: wrapIndex(index - 1, menus.length) }, consume: true };
		case 'Escape':
			return openMenu >= 0 ? { command: { kind: 'close', refocus: true }, consume: true } : NONE;
	}
	return NONE;
}

// A key inside the open popover of menu `openMenu`.
export function popoverKey(e: KeyLike, menus: readonly MenuDefinition[], openMenu: number): KeyOutcome {
	if (isTabKey(e)) return { command: { kind: 'close', refocus: false }, consume: false };
	switch (e.key) {
		case 'ArrowDown':
			return { command: { kind: 'focus-entry', delta: 1 }, consume: true };
		case 'ArrowUp':
			return { command: { kind: 'focus-entry', delta: -1 }, consume: true };
		case 'ArrowRight':
			return { command: { kind: 'open', menu: wrapIndex(openMenu + 1, menus.length), at: 'first' }, consume: true };
		case 'ArrowLeft':
			return { command: { kind: 'open', menu: wrapIndex(openMenu - 1, menus.length), at: 'first' }, consume: true };
		case 'Escape':
			return { command: { kind: 'close', refocus: true }, consume: true };
	}
	return NONE;
}

// Shortcuts of the page that an open menu holds back.
export function suppressedWhileOpen(e: KeyLike): boolean {
	return e.ctrlKey && !e.altKey && ['a', 'r', 'z', 'y'].includes(e.key.toLowerCase());
}

// What happens around the host's action after an entry was chosen.
export function afterChoose(id: string, menuWasOpen: boolean): { passTrigger: boolean; refocus: boolean } {
	return {
		passTrigger: menuWasOpen && anchoredMenuActions.has(id),
		refocus: menuWasOpen && !noRefocusMenuActions.has(id)
	};
}
