// The root element follows the options' skin and effects switch.
import { describe, expect, it } from 'vitest';
import { applySkin } from './skin';

function root() {
	const attributes = new Map<string, string>();
	const classes = new Set<string>();
	return {
		attributes,
		classes,
		setAttribute: (n: string, v: string) => void attributes.set(n, v),
		classList: {
			toggle(token: string, force?: boolean) {
				const on = force ?? !classes.has(token);
				if (on) classes.add(token);
				else classes.delete(token);
				return on;
			}
		}
	};
}

describe('applySkin', () => {
	it.each([
		['blue', true, false],
		['green', true, false],
		['dark', false, true]
	] as const)('skin %s with effects %s', (skin, effects, disabledClass) => {
		const r = root();
		r.classes.add('effects-disabled');
		applySkin(r, { skin, effects });
		expect(r.attributes.get('data-skin')).toBe(skin);
		expect(r.classes.has('effects-disabled')).toBe(disabledClass);
	});
});
