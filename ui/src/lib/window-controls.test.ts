// The page's own window: operations reach the shell only inside it, and the drag regions.
import { describe, expect, it } from 'vitest';
import { DRAG_REGION_ATTRIBUTE, dragRegionPress, windowHandle } from './window-controls';

function shell(insideShell: boolean, replies: Record<string, unknown> = {}) {
	const ops: string[] = [];
	const backend = {
		insideShell,
		window: async <T>(op: string) => {
			ops.push(op);
			if (op in replies && replies[op] instanceof Error) throw (replies[op] as Error).message;
			return (replies[op] ?? null) as T;
		}
	};
	return { ops, handle: windowHandle(backend, null) };
}

describe('windowHandle', () => {
	it('maps the controls to the shell operations', async () => {
		const { ops, handle } = shell(true, { is_maximized: true });
		await handle.minimize();
		await handle.toggleMaximize();
		await handle.close();
		await handle.startDragging();
		expect(await handle.isMaximized()).toBe(true);
		expect(ops).toEqual(['minimize', 'toggle_maximize', 'close', 'start_dragging', 'is_maximized']);
	});

	it('does nothing outside the shell', async () => {
		const { ops, handle } = shell(false);
		await handle.minimize();
		await handle.close();
		expect(await handle.isMaximized()).toBe(false);
		expect(ops).toEqual([]);
	});

	it('passes a refused operation on as a rejection', async () => {
		const { handle } = shell(true, { close: new Error('Command window.close not allowed by ACL') });
		await expect(handle.close()).rejects.toBe('Command window.close not allowed by ACL');
	});
});

describe('dragRegionPress', () => {
	const region = { hasAttribute: (name: string) => name === DRAG_REGION_ATTRIBUTE };
	const button = { hasAttribute: () => false };
	it.each([
		['a left press on a drag region moves the window', 0, 1, region, 'drag', ['start_dragging']],
		['a double press toggles maximise', 0, 2, region, 'toggle', ['toggle_maximize']],
		['a right press does nothing', 2, 1, region, null, []],
		['a press on a child without the attribute does nothing', 0, 1, button, null, []],
		['a press on nothing does nothing', 0, 1, null, null, []]
	])('%s', async (_case, buttonNo, detail, target, outcome, expectedOps) => {
		const { ops, handle } = shell(true);
		const result = dragRegionPress({ button: buttonNo, detail, target: target as unknown as EventTarget, preventDefault() {} }, handle);
		await Promise.resolve();
		expect(result).toBe(outcome);
		expect(ops).toEqual(expectedOps);
	});
});
