// The settings dialog gives the focus back to what opened it.
import { describe, expect, it, vi } from 'vitest';
import { SettingsDialog, type Focusable } from './settings-dialog.svelte';

const element = (connected = true) => ({ isConnected: connected, focus: vi.fn() });

describe('SettingsDialog', () => {
	it.each([
		['the menu’s trigger', element(), null, true],
		['what had the focus', undefined, element(), true],
		['an opener no longer in the document', element(false), null, false]
	])('closing focuses %s when it is still there', async (_what, opener, focused, refocused) => {
		const dialog = new SettingsDialog(() => focused, async () => {});
		dialog.show(opener);
		expect(dialog.open).toBe(true);
		await dialog.close();
		expect(dialog.open).toBe(false);
		const target = (opener ?? focused) as ReturnType<typeof element>;
		expect(target.focus).toHaveBeenCalledTimes(refocused ? 1 : 0);
	});

	it('focuses after the view updated, and once', async () => {
		const order: string[] = [];
		const opener: Focusable = { isConnected: true, focus: () => order.push('focus') };
		const dialog = new SettingsDialog(() => null, async () => void order.push('update'));
		dialog.show(opener);
		await dialog.close();
		await dialog.close();
		expect(order).toEqual(['update', 'focus', 'update']);
	});
});
