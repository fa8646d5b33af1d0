// The main page's keys: where a key came from, when the library leaves it alone, and
// which selection action it runs.
import { describe, expect, it, vi } from 'vitest';
import type { SelectionActions } from '../library/selection-actions';
import { handleWindowKey, keyTargetInfo, type KeyEventLike, type KeyPageState } from './window-keys';

// An element that matches the selectors of the given kinds.
const element = (...kinds: ('field' | 'button')[]) => ({
	closest: (selector: string) => (kinds.some((k) => (k === 'field' ? selector.includes('textarea') : selector.startsWith('button'))) ? {} : null)
});

function key(k: string, over: Partial<KeyEventLike> = {}): KeyEventLike {
	return { key: k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, defaultPrevented: false, target: element(), preventDefault: vi.fn(), ...over };
}

const page: KeyPageState = { blocked: false, gridEmpty: false, selectionCount: 2, hasCursor: true };

function actions() {
	const calls: string[] = [];
	const record = (name: string) => (...args: unknown[]) => void calls.push([name, ...args].join(' '));
	const a = {
		escape: record('escape'),
		clear: record('clear'),
		toggleMultiSelect: record('toggle-multi'),
		invert: record('invert'),
		selectAll: record('select-all'),
		open: record('open'),
		move: record('move'),
		cursor: () => 4
	} as unknown as SelectionActions;
	const library = { remove: record('remove'), rotate: record('rotate') };
	return { a, calls, library };
}

describe('keyTargetInfo', () => {
	it.each([
		['a plain element', element(), { fromField: false, fromButton: false }],
		['a field', element('field'), { fromField: true, fromButton: false }],
		['a button', element('button'), { fromField: false, fromButton: true }],
		['not an element', { nodeType: 9 }, { fromField: false, fromButton: false }],
		['nothing', null, { fromField: false, fromButton: false }]
	])('%s', (_what, target, info) => {
		expect(keyTargetInfo(target)).toEqual(info);
	});
});

describe('handleWindowKey', () => {
	it.each([
		['Escape', key('Escape'), 'escape'],
		['Ctrl+D', key('d', { ctrlKey: true }), 'clear'],
		['Ctrl+M', key('m', { ctrlKey: true }), 'toggle-multi'],
		['Ctrl+I', key('i', { ctrlKey: true }), 'invert'],
		['Ctrl+A', key('a', { ctrlKey: true }), 'select-all'],
		['Enter opens the cursor', key('Enter'), 'open 4'],
		['Shift+End', key('End', { ctrlKey: true, shiftKey: true }), 'move last true'],
		['an arrow', key('ArrowRight'), 'move next false']
	])('%s runs its action and keeps the key from the browser', (_what, e, call) => {
		const { a, calls, library } = actions();
		expect(handleWindowKey(e, page, a, library)).toBe(true);
		expect(calls).toEqual([call]);
		expect(e.preventDefault).toHaveBeenCalled();
	});

	it.each([
		['a key already handled', key('Escape', { defaultPrevented: true }), page],
		['a blocked page (dialog, menu, viewer, shutdown)', key('Escape'), { ...page, blocked: true }],
		['typing in a field', key('a', { ctrlKey: true, target: element('field') }), page],
		['an empty grid', key('a', { ctrlKey: true }), { ...page, gridEmpty: true }]
	])('%s is left alone', (_what, e, state) => {
		const { a, calls, library } = actions();
		expect(handleWindowKey(e, state, a, library)).toBe(false);
		expect(calls).toEqual([]);
		expect(e.preventDefault).not.toHaveBeenCalled();
	});

	it.each([
		['Delete', key('Delete'), 'remove exclude'],
		['Shift+Delete', key('Delete', { shiftKey: true }), 'remove trash'],
		['Ctrl+R', key('r', { ctrlKey: true }), 'rotate 90'],
		['Ctrl+Shift+R', key('R', { ctrlKey: true, shiftKey: true }), 'rotate -90']
	])('%s starts its library action', (_what, e, call) => {
		const { a, calls, library } = actions();
		expect(handleWindowKey(e, page, a, library)).toBe(true);
		expect(calls).toEqual([call]);
	});

	it('Delete with nothing selected is left alone', () => {
		const { a, calls, library } = actions();
		expect(handleWindowKey(key('Delete'), { ...page, selectionCount: 0 }, a, library)).toBe(false);
		expect(calls).toEqual([]);
	});
});
