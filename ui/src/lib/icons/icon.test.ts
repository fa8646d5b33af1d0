// The icon component: its frame and stroke style, its default size, and the drawings.
import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import Icon from './Icon.svelte';
import { ICON_NAMES, shapesOf } from './icons';

function svg(props: Record<string, unknown>): string {
	return render(Icon, { props: props as { name: string } }).body;
}

describe('Icon', () => {
	it('draws in the text colour with the fixed stroke style and hides itself from assistive technology', () => {
		const html = svg({ name: 'star' });
		for (const attr of ['viewBox="0 0 24 24"', 'fill="none"', 'stroke="currentColor"', 'stroke-width="1.7"', 'stroke-linecap="round"', 'stroke-linejoin="round"', 'aria-hidden="true"']) {
			expect(html).toContain(attr);
		}
	});

	it.each([
		[{ name: 'star' }, '18'],
		[{ name: 'star', size: 13 }, '13'],
		[{ name: 'star', size: 23 }, '23']
	])('is %o sized %s by %s', (props, size) => {
		const html = svg(props);
		expect(html).toContain(`width="${size}"`);
		expect(html).toContain(`height="${size}"`);
	});

	it('passes extra class names to the drawing element', () => {
		expect(svg({ name: 'grid', class: 'tool big' })).toMatch(/<svg[^>]*class="tool big"/);
	});

	it('draws an unknown name as the empty frame, without failing', () => {
		const html = svg({ name: 'no-such-icon' });
		expect(html).toMatch(/<svg[^>]*>\s*(<!--[^>]*-->\s*)*<\/svg>/);
		expect(html).not.toMatch(/<(path|circle|rect|line)\b/);
	});

	it('has a drawing of strokes for each of the 24 names', () => {
		expect(ICON_NAMES).toHaveLength(24);
		for (const name of ICON_NAMES) {
			expect(shapesOf(name).length, name).toBeGreaterThan(0);
			expect(svg({ name })).toMatch(/<(path|circle|rect|line)\b/);
		}
	});

	it("fills the folder's body faintly through a shape a style sheet can address", () => {
		const html = svg({ name: 'folder' });
		expect(html).toMatch(/class="folder-fill"[^>]*fill="currentColor"|fill="currentColor"[^>]*class="folder-fill"/);
		expect(html).toContain('fill-opacity="0.12"');
	});

	it('treats inherited object names as unknown', () => {
		expect(shapesOf('constructor')).toEqual([]);
	});
});
