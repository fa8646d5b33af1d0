// The selection rules for clicks with Shift and Ctrl, the keyboard and the menus.
import { describe, expect, it } from 'vitest';
import { Selection, selectedPhotos, selectionRating } from './selection';

const grid = {
	ids: Uint32Array.from([10, 11, 12, 13, 14, 15]),
	// 11 a video; 12 rated 3; 13 starred; 15 rated 3
	flags: Uint32Array.from([0, 1 << 24, (3 << 29) | (1 << 25), 1 << 25, 0, (3 << 29) | (1 << 25)])
};

type Step = [p: number, mods?: string];

function run(steps: Step[], multi = false) {
	const s = new Selection();
	for (const [p, mods = ''] of steps) s.click(p, { shift: mods.includes('shift'), ctrl: mods.includes('ctrl'), fromCheck: mods.includes('check') }, multi, grid);
	return { ids: [...s.ids], anchor: s.anchor, cursor: s.cursor };
}

describe('clicks', () => {
	it.each([
		{ what: 'a plain click selects the item alone', steps: [[1], [3]] as Step[], ids: [13], anchor: 3, cursor: 3 },
		{ what: 'Shift extends from the anchor, which stays', steps: [[1], [4, 'shift']] as Step[], ids: [11, 12, 13, 14], anchor: 1, cursor: 4 },
		{ what: 'Shift works backwards', steps: [[4], [2, 'shift']] as Step[], ids: [12, 13, 14], anchor: 4, cursor: 2 },
		{ what: 'Shift replaces the selection without Ctrl', steps: [[0], [5, 'ctrl'], [2, 'shift']] as Step[], ids: [12, 13, 14, 15], anchor: 5, cursor: 2 },
		{ what: 'Ctrl+Shift adds the range', steps: [[0], [4, 'ctrl'], [5, 'ctrl shift']] as Step[], ids: [10, 14, 15], anchor: 4, cursor: 5 },
		{ what: 'Shift without an anchor acts as a plain click', steps: [[3, 'shift']] as Step[], ids: [13], anchor: 3, cursor: 3 },
		{ what: 'Ctrl toggles and moves the anchor', steps: [[0], [2, 'ctrl'], [0, 'ctrl']] as Step[], ids: [12], anchor: 0, cursor: 0 },
		{ what: 'the check toggles', steps: [[0], [1, 'check']] as Step[], ids: [10, 11], anchor: 1, cursor: 1 }
	])('$what', ({ steps, ids, anchor, cursor }) => {
		expect(run(steps)).toEqual({ ids, anchor, cursor });
	});

	it('multi-select mode makes a plain click toggle', () => {
		expect(run([[0], [2], [0]], true)).toEqual({ ids: [12], anchor: 0, cursor: 0 });
	});
});

describe('keyboard moves', () => {
	it('moves alone, and with Shift selects exactly anchor to target', () => {
		const s = new Selection();
		expect(s.moveTo(2, false, grid)).toBe(2);
		expect([...s.ids]).toEqual([12]);
		s.moveTo(4, true, grid);
		expect([...s.ids]).toEqual([12, 13, 14]);
		s.moveTo(0, true, grid);
		expect([...s.ids]).toEqual([10, 11, 12]);
		expect([s.anchor, s.cursor]).toEqual([2, 0]);
		expect(s.moveTo(99, false, grid)).toBe(5);
		expect(s.moveTo(-3, false, grid)).toBe(0);
	});
});

describe('menu commands', () => {
	it('select all keeps the anchor, invert and starred drop it', () => {
		const s = new Selection();
		s.click(1, { shift: false, ctrl: false, fromCheck: false }, false, grid);
		s.selectAll(grid);
		expect(s.count).toBe(6);
		expect([s.anchor, s.cursor]).toEqual([1, 1]);
		s.click(0, { shift: false, ctrl: false, fromCheck: false }, false, grid);
		s.invert(grid);
		expect([...s.ids]).toEqual([11, 12, 13, 14, 15]);
		expect([s.anchor, s.cursor]).toEqual([-1, -1]);
		s.selectStarred(grid);
		expect([...s.ids]).toEqual([12, 13, 15]);
	});

	it('rating, photos and stars of the selection', () => {
		const s = new Selection();
		s.selectStarred(grid);
		expect(selectionRating(s.ids, grid)).toEqual({ rating: 0, mixed: true, starred: true });
		s.ids = new Set([12, 15]);
		expect(selectionRating(s.ids, grid)).toEqual({ rating: 3, mixed: false, starred: true });
		expect(selectionRating(new Set([12, 14]), grid)).toEqual({ rating: 0, mixed: true, starred: false });
		expect(selectionRating(new Set([99]), grid)).toEqual({ rating: 0, mixed: false, starred: false });
		expect(selectionRating(new Set(), grid)).toEqual({ rating: 0, mixed: false, starred: false });
		s.ids = new Set([15, 11, 10]);
		expect(selectedPhotos(s.ids, grid)).toEqual([10, 15]);
		s.recompute(grid, new Set([10, 11]));
		expect(s.resettable).toBe(1);
		expect(s.allStarred()).toBe(false);
		s.ids = new Set([12, 13]);
		s.recompute(grid, new Set());
		expect(s.allStarred()).toBe(true);
	});
});

describe('a new grid', () => {
	it('drops ids that left and carries anchor and cursor by id', () => {
		const s = new Selection();
		s.click(1, { shift: false, ctrl: false, fromCheck: false }, false, grid);
		s.click(3, { shift: true, ctrl: false, fromCheck: false }, false, grid);
		const next = { ids: Uint32Array.from([13, 99, 11, 10]), flags: new Uint32Array(4) };
		s.carryOver(grid.ids, next, false);
		expect([...s.ids]).toEqual([11, 13]);
		expect([s.anchor, s.cursor]).toEqual([2, 0]);
		const gone = { ids: Uint32Array.from([13]), flags: new Uint32Array(1) };
		s.carryOver(next.ids, gone, false);
		expect([s.anchor, s.cursor]).toEqual([-1, 0]);
	});
});
