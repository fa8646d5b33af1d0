// The menu bar's keyboard model, popover placement and focus return.
import { describe, expect, it } from 'vitest';
import {
	accessKeyMenu,
	afterChoose,
	popoverKey,
	popoverPlacement,
	stepEntry,
	suppressedWhileOpen,
	triggerKey,
	type KeyLike,
	type MenuDefinition,
	type MenuItemDefinition
} from './menu-model';

const item = (id: string, extra: Partial<MenuItemDefinition> = {}): MenuItemDefinition => ({ id, label: id, ...extra });
const sep = (id: string): MenuItemDefinition => ({ id, label: '', kind: 'separator' });

const MENUS: MenuDefinition[] = [
	{ id: 'file', label: 'File', accessKey: 'F', items: [item('a'), item('b')] },
	{ id: 'edit', label: 'Edit', accessKey: 'E', items: [item('c')] },
	{ id: 'help', label: 'Help', accessKey: 'h', items: [item('d')] }
];

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({ key: k, altKey: false, ctrlKey: false, shiftKey: false, ...mods });

describe('popoverPlacement', () => {
	it.each([
		['a wide window', 120, 36, 1200, 800, { left: 120, top: 36, width: 344, maxHeight: 760 }],
		['a trigger near the right edge', 1000, 36, 1200, 800, { left: 848, top: 36, width: 344, maxHeight: 760 }],
		['a 300 px viewport, trigger at 50', 50, 36, 300, 600, { left: 8, top: 36, width: 284, maxHeight: 560 }],
		['a 300 px viewport, trigger at 2', 2, 36, 300, 600, { left: 4, top: 36, width: 284, maxHeight: 560 }]
	])('%s', (_case, left, bottom, vw, vh, expected) => {
		expect(popoverPlacement(left, bottom, vw, vh)).toEqual(expected);
	});
});

describe('stepEntry', () => {
	const items = [item('a'), sep('s'), item('b', { disabled: true }), item('c'), item('d')];
	it.each([
		['opening at the first entry', -1, 1, 0],
		['opening at the last entry', -1, -1, 4],
		['down skips a separator and a disabled entry', 0, 1, 3],
		['down wraps from the last to the first', 4, 1, 0],
		['up wraps from the first to the last', 0, -1, 4],
		['up skips back over the disabled entry', 3, -1, 0]
	])('%s', (_case, current, delta, expected) => {
		expect(stepEntry(items, current, delta)).toBe(expected);
	});

	it('finds nothing when every entry is disabled', () => {
		const none = [item('a', { disabled: true }), sep('s'), item('b', { disabled: true })];
		expect(stepEntry(none, -1, 1)).toBe(-1);
		expect(stepEntry(none, -1, -1)).toBe(-1);
	});
});

describe('accessKeyMenu', () => {
	it.each([
		['Alt+F', key('f', { altKey: true }), 0],
		['Alt+Shift-less upper case letter', key('E', { altKey: true }), 1],
		['a lower-case access key in the definition', key('h', { altKey: true }), 2],
		['a layout that turns Alt+H into another character', key('˙', { altKey: true, code: 'KeyH' }), 2],
		['a letter no menu has', key('z', { altKey: true }), -1],
		['F without Alt', key('f'), -1],
		['Ctrl+Alt+F', key('f', { altKey: true, ctrlKey: true }), -1],
		['Alt+Shift+F', key('F', { altKey: true, shiftKey: true }), -1]
	])('%s', (_case, e, expected) => {
		expect(accessKeyMenu(MENUS, e)).toBe(expected);
	});
});

describe('triggerKey', () => {
	it.each([
		['Down opens at the first entry', key('ArrowDown'), -1, { kind: 'open', menu: 1, at: 'first' }, true],
		['Enter opens at the first entry', key('Enter'), -1, { kind: 'open', menu: 1, at: 'first' }, true],
		['Space opens at the first entry', key(' '), -1, { kind: 'open', menu: 1, at: 'first' }, true],
		['Up opens at the last entry', key('ArrowUp'), -1, { kind: 'open', menu: 1, at: 'last' }, true],
		['Right focuses the next trigger', key('ArrowRight'), -1, { kind: 'focus-trigger', menu: 2 }, true],
		['Left focuses the previous trigger', key('ArrowLeft'), -1, { kind: 'focus-trigger', menu: 0 }, true],
		['Escape with a menu open closes it with refocus', key('Escape'), 1, { kind: 'close', refocus: true }, true],
		['Escape with no menu open does nothing', key('Escape'), -1, { kind: 'none' }, false],
		['Alt with an access key opens that menu', key('h', { altKey: true }), -1, { kind: 'open', menu: 2, at: 'first' }, true],
		['Alt with an unknown letter does nothing', key('q', { altKey: true }), -1, { kind: 'none' }, false],
		['another key does nothing', key('x'), -1, { kind: 'none' }, false]
	])('%s', (_case, e, open, command, consume) => {
		expect(triggerKey(e, MENUS, 1, open, false)).toEqual({ command, consume });
	});

	it('wraps Right on the last trigger and Left on the first', () => {
		expect(triggerKey(key('ArrowRight'), MENUS, 2, -1, false).command).toEqual({ kind: 'focus-trigger', menu: 0 });
		expect(triggerKey(key('ArrowLeft'), MENUS, 0, -1, false).command).toEqual({ kind: 'focus-trigger', menu: 2 });
	});

	it('ignores every key while the bar is disabled', () => {
		for (const k of ['ArrowDown', 'Enter', 'ArrowRight', 'Escape']) expect(triggerKey(key(k), MENUS, 1, 1, true).command).toEqual({ kind: 'none' });
		expect(triggerKey(key('f', { altKey: true }), MENUS, 1, -1, true).command).toEqual({ kind: 'none' });
	});
});

describe('popoverKey', () => {
	it.each([
		['Down moves to the next entry', key('ArrowDown'), 0, { kind: 'focus-entry', delta: 1 }, true],
		['Up moves to the previous entry', key('ArrowUp'), 0, { kind: 'focus-entry', delta: -1 }, true],
		['Right opens the next menu', key('ArrowRight'), 0, { kind: 'open', menu: 1, at: 'first' }, true],
		['Right on the last menu wraps', key('ArrowRight'), 2, { kind: 'open', menu: 0, at: 'first' }, true],
		['Left on the first menu wraps', key('ArrowLeft'), 0, { kind: 'open', menu: 2, at: 'first' }, true],
		['Escape closes with refocus and stays in the menu', key('Escape'), 1, { kind: 'close', refocus: true }, true],
		['Tab closes without refocus and moves on', key('Tab'), 1, { kind: 'close', refocus: false }, false],
		['Shift+Tab as the window names it closes too', key('Unidentified', { code: 'Tab', shiftKey: true }), 1, { kind: 'close', refocus: false }, false]
	])('%s', (_case, e, open, command, consume) => {
		expect(popoverKey(e, MENUS, open)).toEqual({ command, consume });
	});
});

describe('while a menu is open', () => {
	it.each([
		[key('a', { ctrlKey: true }), true],
		[key('R', { ctrlKey: true }), true],
		[key('z', { ctrlKey: true }), true],
		[key('y', { ctrlKey: true }), true],
		[key('c', { ctrlKey: true }), false],
		[key('a'), false]
	])('page shortcut %o held back: %s', (e, held) => {
		expect(suppressedWhileOpen(e)).toBe(held);
	});
});

describe('afterChoose', () => {
	it.each([
		['options: the host gets the trigger and keeps the focus', 'options', true, { passTrigger: true, refocus: false }],
		['about: the same', 'about', true, { passTrigger: true, refocus: false }],
		['export: no trigger, no refocus', 'export', true, { passTrigger: false, refocus: false }],
		['exit-app: no refocus', 'exit-app', true, { passTrigger: false, refocus: false }],
		['setup-wizard: the wizard keeps the focus it takes', 'setup-wizard', true, { passTrigger: false, refocus: false }],
		['an id in neither list: focus back on the trigger', 'select-all', true, { passTrigger: false, refocus: true }],
		['without an open menu: neither', 'options', false, { passTrigger: false, refocus: false }]
	])('%s', (_case, id, open, expected) => {
		expect(afterChoose(id, open)).toEqual(expected);
	});
});
