// The focus after a view closes: its opener when that can take it, else the library grid.
import { describe, expect, it, vi } from 'vitest';
import { FocusReturn, takesFocus } from './focus-return';

const doc = { body: {}, documentElement: {} };
const control = (over: Record<string, unknown> = {}) => ({ isConnected: true, disabled: false, focus: vi.fn(), ownerDocument: doc, closest: (_s: string): unknown => null, ...over });

describe('FocusReturn', () => {
	it.each([
		['an enabled opener in the document', control(), 'opener'],
		['an opener no longer in the document', control({ isConnected: false }), 'grid'],
		['an opener still disabled', control({ disabled: true }), 'grid'],
		['an opener inside an inert part', control({ closest: (s: string) => (s === '[inert]' ? {} : null) }), 'grid'],
		['the page’s body', Object.assign(doc.body, control()), 'grid'],
		['no opener', null, 'grid']
	])('%s: the focus goes to the %s', async (_what, opener, expected) => {
		const grid = control();
		await new FocusReturn(() => grid, async () => {}).to(opener);
		expect(grid.focus).toHaveBeenCalledTimes(expected === 'grid' ? 1 : 0);
		if (opener) expect(opener.focus).toHaveBeenCalledTimes(expected === 'opener' ? 1 : 0);
	});

	it('looks at the opener once the page has drawn the closing', async () => {
		const opener = control({ disabled: true });
		const grid = control();
		await new FocusReturn(() => grid, async () => void (opener.disabled = false)).to(opener);
		expect([opener.focus.mock.calls.length, grid.focus.mock.calls.length]).toEqual([1, 0]);
		expect(takesFocus(opener)).toBe(true);
	});
});
