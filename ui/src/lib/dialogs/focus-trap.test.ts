import { describe, expect, it } from 'vitest';
import { focusGoesBack, keyAnswer, stackDialog, topDialog, trapStep, type KeyAnswer, type KeyFrom } from './focus-trap';

describe('Tab among a dialog’s controls', () => {
	it.each([
		// current, count, backwards → next
		[0, 3, false, 1],
		[2, 3, false, 0],
		[0, 3, true, 2],
		[1, 3, true, 0],
		[-1, 3, false, 0],
		[-1, 3, true, 2],
		[0, 1, false, 0],
		[-1, 0, false, -1],
		[-1, 0, true, -1]
	])('from %i of %i (backwards %s) to %i', (current, count, backwards, next) => {
		expect(trapStep(current, count, backwards)).toBe(next);
	});
});

describe('what a key does to an open dialog', () => {
	const key = (name: string, extra: { ctrl?: boolean; prevented?: boolean; code?: string } = {}) => ({
		key: name,
		code: extra.code,
		ctrlKey: extra.ctrl ?? false,
		altKey: false,
		metaKey: false,
		defaultPrevented: extra.prevented ?? false
	});
	it.each<[string, ReturnType<typeof key>, KeyFrom, boolean, KeyAnswer]>([
		// Escape closes unless the dialog is busy or has no way to close.
		['Escape inside', key('Escape'), 'inside', true, 'close'],
		['Escape inside, busy', key('Escape'), 'inside', false, 'swallow'],
		['Escape taken by a control', key('Escape', { prevented: true }), 'inside', true, 'none'],
		// With the focus fallen to the body, the keys are still the top dialog's.
		['Escape from the body', key('Escape'), 'outside', true, 'close'],
		['Escape from the body, busy', key('Escape'), 'outside', false, 'swallow'],
		['Tab inside', key('Tab'), 'inside', true, 'tab'],
		['Tab from the body', key('Tab'), 'outside', false, 'tab'],
		// The window's name for Shift+Tab.
		['Shift+Tab in the window', key('Unidentified', { code: 'Tab' }), 'inside', true, 'tab'],
		['an unnamed other key', key('Unidentified', { code: 'KeyQ' }), 'inside', true, 'own'],
		['Ctrl+Tab inside', key('Tab', { ctrl: true }), 'inside', true, 'own'],
		['a letter inside', key('a'), 'inside', true, 'own'],
		['a letter from the body', key('a'), 'outside', true, 'swallow'],
		['Enter from the body', key('Enter'), 'outside', true, 'swallow'],
		// A dialog under another one leaves the keys to the top one.
		['Escape under another dialog', key('Escape'), 'under', true, 'pass'],
		['Tab under another dialog', key('Tab'), 'under', true, 'pass']
	])('%s', (_, e, from, closes, expected) => {
		expect(keyAnswer(e, from, closes)).toBe(expected);
	});
});

describe('the focus when a dialog closes', () => {
	it.each([
		// where the focus is as it closes, the opener still on the page → back to the opener
		['in-dialog', true, true],
		['nowhere', true, true],
		// Whoever closed it put the focus somewhere on purpose.
		['elsewhere', true, false],
		// The opener went away with what it was in (a closed menu).
		['in-dialog', false, false],
		['nowhere', false, false]
	] as const)('focus %s, opener on the page %s → back %s', (left, connected, back) => {
		expect(focusGoesBack(left, connected)).toBe(back);
	});
});

describe('dialogs over dialogs', () => {
	it('keeps the last opened on top until it closes, whatever order they close in', () => {
		const [a, b, c] = [{}, {}, {}] as HTMLElement[];
		expect(topDialog()).toBe(null);
		const offA = stackDialog(a);
		const offB = stackDialog(b);
		expect(topDialog()).toBe(b);
		const offC = stackDialog(c);
		offB();
		expect(topDialog()).toBe(c);
		offC();
		expect(topDialog()).toBe(a);
		offA();
		expect(topDialog()).toBe(null);
	});
});
