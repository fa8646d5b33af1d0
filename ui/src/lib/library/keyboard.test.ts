// Which keys the library view takes, and where the arrows go.
import { describe, expect, it } from 'vitest';
import { libraryKeyAction, moveTarget, nearestInRow, scrollIntoView, type KeyContext } from './keyboard';
import { gridLayout, layoutParams } from './layout';

const key = (k: string, mods = '') => ({ key: k, ctrlKey: mods.includes('ctrl'), shiftKey: mods.includes('shift'), altKey: mods.includes('alt'), metaKey: false });
const context: KeyContext = { blocked: false, gridEmpty: false, fromField: false, fromButton: false, selectionCount: 2, hasCursor: true };

describe('shortcuts', () => {
	it.each([
		{ k: 'Escape', mods: '', kind: 'escape' },
		{ k: 'd', mods: 'ctrl', kind: 'clear' },
		{ k: 'D', mods: 'ctrl', kind: 'clear' },
		{ k: 'M', mods: 'ctrl shift', kind: 'toggle-multi' },
		{ k: 'i', mods: 'ctrl', kind: 'invert' },
		{ k: 'a', mods: 'ctrl', kind: 'select-all' },
		{ k: 'A', mods: 'ctrl', kind: null },
		{ k: 'Enter', mods: '', kind: 'open' },
		{ k: 'Delete', mods: '', kind: 'remove' },
		{ k: 'r', mods: 'ctrl', kind: 'rotate' },
		{ k: 'ArrowDown', mods: 'shift', kind: 'move' },
		{ k: 'Home', mods: 'ctrl', kind: 'move' },
		{ k: 'Home', mods: '', kind: null },
		{ k: 'x', mods: '', kind: null }
	])('$mods $k is $kind', ({ k, mods, kind }) => {
		expect(libraryKeyAction(key(k, mods), context)?.kind ?? null).toBe(kind);
	});

	it('reads the direction and the action from the modifiers', () => {
		expect(libraryKeyAction(key('R', 'ctrl shift'), context)).toEqual({ kind: 'rotate', delta: -90 });
		expect(libraryKeyAction(key('Delete', 'shift'), context)).toEqual({ kind: 'remove', action: 'trash' });
		expect(libraryKeyAction(key('End', 'ctrl shift'), context)).toEqual({ kind: 'move', to: 'last', shift: true });
		expect(libraryKeyAction(key('Delete'), { ...context, selectionCount: 0 })).toBeNull();
		expect(libraryKeyAction(key('Enter'), { ...context, hasCursor: false })).toBeNull();
	});

	it.each([
		{ what: 'something covers the library', c: { blocked: true }, k: key('a', 'ctrl') },
		{ what: 'the grid is empty', c: { gridEmpty: true }, k: key('ArrowRight') },
		{ what: 'the key comes from the search box', c: { fromField: true }, k: key('a', 'ctrl') },
		{ what: 'Enter comes from a button', c: { fromButton: true }, k: key('Enter') },
		{ what: 'an arrow comes from a button', c: { fromButton: true }, k: key('ArrowLeft') }
	])('leaves the keys alone when $what', ({ c, k }) => {
		expect(libraryKeyAction(k, { ...context, ...c })).toBeNull();
	});

	it('takes Ctrl shortcuts from a button', () => {
		expect(libraryKeyAction(key('a', 'ctrl'), { ...context, fromButton: true })?.kind).toBe('select-all');
	});
});

describe('arrow targets', () => {
	// Two folders: 8 items (rows of 6 and 2), then 5 items; 136-pixel cells.
	const layout = gridLayout([8, 5], layoutParams(1000, true, false), 136);
	const aspects = new Float32Array(13).fill(1);

	it.each([
		{ what: 'down within a folder', cursor: 1, direction: 1 as const, to: 7 },
		{ what: 'down past the next header to the nearest item', cursor: 7, direction: 1 as const, to: 9 },
		{ what: 'down from a short row keeps the column', cursor: 6, direction: 1 as const, to: 8 },
		{ what: 'down on the last row stays', cursor: 10, direction: 1 as const, to: 10 },
		{ what: 'up past a header', cursor: 12, direction: -1 as const, to: 7 },
		{ what: 'up on the first row stays', cursor: 3, direction: -1 as const, to: 3 }
	])('$what', ({ cursor, direction, to }) => {
		expect(nearestInRow(layout, aspects, cursor, direction)).toBe(to);
	});

	it('goes to the first item without a cursor, and to the ends with Ctrl', () => {
		expect(moveTarget('down', -1, 13, layout, aspects)).toBe(0);
		expect(moveTarget('next', 4, 13, layout, aspects)).toBe(5);
		expect(moveTarget('last', 4, 13, layout, aspects)).toBe(12);
	});

	it.each([
		{ y: 100, h: 50, top: 200, height: 400, to: 92 },
		{ y: 550, h: 100, top: 200, height: 400, to: 258 },
		{ y: 300, h: 100, top: 200, height: 400, to: null }
	])('brings a row at $y into a view at $top', ({ y, h, top, height, to }) => {
		expect(scrollIntoView(y, h, top, height)).toBe(to);
	});
});
