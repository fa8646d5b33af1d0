// The bars' sizes on the root element: whole pixels, written on change, removed at close.
import { describe, expect, it } from 'vitest';
import { measureRootSizes, RootSizes } from './root-sizes';

function style() {
	const writes: string[] = [];
	const props = new Map<string, string>();
	return {
		writes,
		props,
		target: {
			setProperty: (n: string, v: string) => void (writes.push(`${n}=${v}`), props.set(n, v)),
			removeProperty: (n: string) => props.delete(n)
		}
	};
}

const rect = (bottom: number, height: number) => ({ getBoundingClientRect: () => ({ bottom, height }) });

describe('RootSizes', () => {
	it('writes whole pixels once per change and removes them at close', () => {
		const s = style();
		const sizes = new RootSizes(() => s.target);
		sizes.write(measureRootSizes(rect(119.2, 80), rect(0, 40.5), undefined));
		sizes.write(measureRootSizes(rect(119.9, 80), rect(0, 41), undefined));
		sizes.write(measureRootSizes(rect(130, 80), rect(0, 41), rect(0, 24)));
		expect(s.writes).toEqual(['--library-top=120px', '--tray-height=41px', '--library-top=130px', '--status-height=24px']);
		sizes.clear();
		expect(s.props.size).toBe(0);
	});
});
