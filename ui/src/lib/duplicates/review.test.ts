// The duplicate review's pure rules: entries and extras, the selection rules, paging, the
// counts of the confirmation and where the actions menu goes.
import { describe, expect, it } from 'vitest';
import { GROUPS, reviewItem as item } from './review-fixture';
import { contextSelection, extrasOf, flattenGroups, menuPosition, paging, selectedAnnotated, selectedGroups, startsGroup, toggleSelection } from './review';


describe('review records', () => {
	it('flattens the groups in order and names the extras', () => {
		const entries = flattenGroups(GROUPS);
		expect(entries.map((e) => [e.group, e.index, e.item.id, e.keepId])).toEqual([
			[0, 0, 3, 3],
			[0, 1, 1, 3],
			[0, 2, 2, 3],
			[1, 0, 10, 10],
			[1, 1, 11, 10]
		]);
		expect(extrasOf(entries)).toEqual([1, 2, 11]);
	});

	it('ticks only extras, and each once', () => {
		const extras = new Set([1, 2, 11]);
		expect(toggleSelection([1], extras, 2, true)).toEqual([1, 2]);
		expect(toggleSelection([1, 2], extras, 2, true)).toEqual([1, 2]);
		expect(toggleSelection([1, 2], extras, 1, false)).toEqual([2]);
		expect(toggleSelection([1], extras, 3, true)).toEqual([1]);
	});

	it.each([
		['the keeper', [1, 2], 3, { selection: [1, 2], menu: false }],
		['a selected extra', [1, 2], 2, { selection: [1, 2], menu: true }],
		['another extra', [1, 2], 11, { selection: [11], menu: true }]
	] as const)('a right click on %s', (_name, selection, id, want) => {
		const keepId = id === 11 ? 10 : 3;
		expect(contextSelection(selection, id, keepId)).toEqual(want);
	});

	it('pages hold 100 entries and the page is kept in range', () => {
		expect(paging(0, 3)).toEqual({ pageCount: 1, page: 0, start: 0, end: 0 });
		expect(paging(250, 1)).toEqual({ pageCount: 3, page: 1, start: 100, end: 200 });
		expect(paging(250, 9)).toEqual({ pageCount: 3, page: 2, start: 200, end: 250 });
		expect(paging(250, -1).page).toBe(0);
	});

	it('a group spanning two pages gets its heading again on the second', () => {
		const entries = flattenGroups([{ keep_id: 1, items: Array.from({ length: 150 }, (_, i) => item(i + 1)) }, { keep_id: 500, items: [item(500), item(501)] }]);
		const headings = (start: number, end: number) => entries.slice(start, end).flatMap((_, i) => (startsGroup(entries, start + i, start) ? [start + i] : []));
		expect(headings(0, 100)).toEqual([0]);
		expect(headings(100, 152)).toEqual([100, 150]);
	});

	it('counts the groups and the annotated items the selection touches', () => {
		const entries = flattenGroups(GROUPS);
		const keepOf = new Map(entries.map((e) => [e.item.id, e.keepId]));
		const annotated = new Map(entries.map((e) => [e.item.id, e.item.has_annotations]));
		expect(selectedGroups([1, 2], keepOf)).toBe(1);
		expect(selectedGroups([1, 11], keepOf)).toBe(2);
		expect(selectedAnnotated([1, 2, 11], annotated)).toBe(1);
	});

	it('keeps the actions menu inside the window', () => {
		expect(menuPosition(100, 50, 1000, 700)).toEqual({ x: 100, y: 50 });
		expect(menuPosition(990, 690, 1000, 700)).toEqual({ x: 756, y: 588 });
		expect(menuPosition(2, 3, 1000, 700)).toEqual({ x: 8, y: 8 });
	});
});
