// The settings dialog gives the focus back to what opened it, else to the library grid.
import { describe, expect, it, vi } from 'vitest';
import { FocusReturn } from './focus-return';
import { SettingsDialog } from './settings-dialog.svelte';

const element = (connected = true) => ({ isConnected: connected, focus: vi.fn() });

describe('SettingsDialog', () => {
	it.each([
		['the menu’s trigger', element(), null, 'opener'],
		['what had the focus', undefined, element(), 'opener'],
		['the grid for an opener no longer in the document', element(false), null, 'grid']
	])('closing focuses %s', async (_what, opener, focused, expected) => {
		const grid = element();
		const dialog = new SettingsDialog(() => focused, new FocusReturn(() => grid, async () => {}));
		dialog.show(opener);
		expect(dialog.open).toBe(true);
		await dialog.close();
		expect(dialog.open).toBe(false);
		const target = (opener ?? focused) as ReturnType<typeof element>;
		expect([target.focus.mock.calls.length, grid.focus.mock.calls.length]).toEqual(expected === 'opener' ? [1, 0] : [0, 1]);
	});

	it('focuses after the view updated, and once', async () => {
		const order: string[] = [];
		const opener = { isConnected: true, focus: () => order.push('focus') };
		const dialog = new SettingsDialog(() => null, new FocusReturn(() => null, async () => void order.push('update')));
		dialog.show(opener);
		await dialog.close();
		await dialog.close();
		expect(order).toEqual(['update', 'focus']);
	});
});
