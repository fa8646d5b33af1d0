// Opening the print preview: the printable photos, after the viewer's pending saves.
import { describe, expect, it, vi } from 'vitest';
import { FocusReturn } from '../shell/focus-return';
import { PrintHost } from './print-host.svelte';

const element = () => ({ isConnected: true, focus: vi.fn() });
const focusing = { focused: () => null, focusBack: new FocusReturn(() => null, async () => {}) };

describe('PrintHost', () => {
	it('opens with the printable ids once the saves have ended', async () => {
		const statuses: unknown[] = [];
		let done: () => void = () => {};
		const host = new PrintHost({ printable: () => [4, 9], flush: () => new Promise<void>((r) => (done = r)), setStatus: (m) => statuses.push(m), ...focusing });
		const opening = host.show();
		expect(host.open).toBe(false);
		done();
		await opening;
		expect(host.ids).toEqual([4, 9]);
		await host.close();
		expect(host.open).toBe(false);
	});

	it('gives the focus back to the menu’s trigger, else to the grid', async () => {
		const trigger = element();
		const grid = element();
		const host = new PrintHost({ printable: () => [4], flush: async () => {}, setStatus: () => {}, focused: () => null, focusBack: new FocusReturn(() => grid, async () => {}) });
		await host.show(trigger);
		await host.close();
		expect([trigger.focus.mock.calls.length, grid.focus.mock.calls.length]).toEqual([1, 0]);
		await host.show();
		await host.close();
		expect(grid.focus).toHaveBeenCalledTimes(1);
	});

	it('stays closed without photos, and says why when the saves failed', async () => {
		const statuses: unknown[] = [];
		const none = new PrintHost({ printable: () => [], flush: async () => {}, setStatus: (m) => statuses.push(m), ...focusing });
		await none.show();
		expect(none.open).toBe(false);
		const failing = new PrintHost({ printable: () => [1], flush: () => Promise.reject(new Error('disk full')), setStatus: (m) => statuses.push(m), ...focusing });
		await failing.show();
		expect(failing.open).toBe(false);
		expect(statuses).toEqual([{ key: 'page.msg.editSave', params: { error: 'disk full' } }]);
	});
});
