// The one way the page moves the focus: marked as keyboard focus after a key, left to the
// browser's rule after a pointer, and never on a dialog's own frame; and no other focus call
// in the page's sources.
import { describe, expect, it } from 'vitest';
import { focusControl, focusFrame, isTabKey, lastInput, modalityOf, watchInputs } from './focus-by-input';

// Every source file of the page but the tests, as text.
const SOURCES: Record<string, string> = import.meta.glob(['/src/**/*.ts', '/src/**/*.svelte', '!/src/**/*.test.ts'], { query: '?raw', import: 'default', eager: true });

function target() {
	const calls: (FocusOptions | undefined)[] = [];
	return { calls, focus: (options?: FocusOptions) => void calls.push(options) };
}

const keydown = (key: string) => Object.assign(new Event('keydown'), { key });

describe('the focus the page moves', () => {
	it.each([
		['a key', { type: 'keydown', key: 'ArrowDown' }, 'keyboard'],
		['Tab', { type: 'keydown', key: 'Tab' }, 'keyboard'],
		['an access key with Alt', { type: 'keydown', key: 'f' }, 'keyboard'],
		['Shift alone', { type: 'keydown', key: 'Shift' }, null],
		['Control alone', { type: 'keydown', key: 'Control' }, null],
		['a pointer press', { type: 'pointerdown' }, 'pointer'],
		['a key let go', { type: 'keyup', key: 'Tab' }, null]
	])('%s shows %s', (_, e, expected) => {
		expect(modalityOf(e)).toBe(expected);
	});

	it('follows the last input: marked after a key, unmarked after a pointer', () => {
		const control = target();
		// Before any input the browser's own rule holds.
		expect(lastInput()).toBeNull();
		focusControl(control, { preventScroll: true });
		expect(control.calls.at(-1)).toEqual({ preventScroll: true });

		const inputs = new EventTarget();
		const stop = watchInputs(inputs);
		inputs.dispatchEvent(keydown('ArrowDown'));
		focusControl(control);
		expect(control.calls.at(-1)).toEqual({ focusVisible: true });

		// After a pointer the browser's rule: no mark, but on a text field.
		inputs.dispatchEvent(new Event('pointerdown'));
		focusControl(control, { preventScroll: true });
		expect(control.calls.at(-1)).toEqual({ preventScroll: true });

		// Ctrl held for a Ctrl+click says nothing new.
		inputs.dispatchEvent(keydown('Control'));
		expect(lastInput()).toBe('pointer');
		focusControl(control);
		expect(control.calls.at(-1)).toEqual({});

		stop();
		inputs.dispatchEvent(keydown('Tab'));
		expect(lastInput()).toBe('pointer');
		focusControl(null);
	});

	it('never marks a dialog’s own frame', () => {
		const frame = target();
		const inputs = new EventTarget();
		const stop = watchInputs(inputs);
		inputs.dispatchEvent(keydown('Tab'));
		focusFrame(frame);
		stop();
		expect(frame.calls).toEqual([{ preventScroll: true, focusVisible: false }]);
	});

	it.each([
		[{ key: 'Tab', code: 'Tab' }, true],
		// WebKitGTK's name for Shift+Tab.
		[{ key: 'Unidentified', code: 'Tab' }, true],
		[{ key: 'Unidentified', code: 'KeyQ' }, false],
		[{ key: 'Enter', code: 'Enter' }, false]
	])('the Tab key: %j', (e, expected) => {
		expect(isTabKey(e)).toBe(expected);
	});

	it('is moved nowhere else in the page sources', () => {
		expect(Object.keys(SOURCES).length).toBeGreaterThan(100);
		const own = Object.keys(SOURCES).filter((file) => file.endsWith('/lib/focus-by-input.ts'));
		expect(own).toHaveLength(1);
		const found = Object.entries(SOURCES)
			.filter(([file]) => !own.includes(file))
			.flatMap(([file, text]) => [...text.matchAll(/\.focus\(/g)].map((m) => `${file} line ${text.slice(0, m.index).split('\n').length}`));
		expect(found).toEqual([]);
	});
});
