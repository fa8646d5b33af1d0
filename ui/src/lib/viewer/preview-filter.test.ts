// The live preview's SVG filters built from the back end's preview filter and the working
// edit: the page form of edit_tables' reply, the order of the blocks, the focus step and
// the masks' placement.
import { describe, expect, it } from 'vitest';
import type { PreviewFilter } from '$lib/backend-types';
import { straightenZoom } from './geometry';
import { blurRadii, filterChain, focusLayerStyle, needsTables, pageFilter, patchOffset, previewFilters, toneFiltered, toneLayerStyle, type ChainInput } from './preview-filter';
import type { ToolGeometry } from './tool-coords';

const tables: PreviewFilter['tables'] = [Array.from({ length: 33 }, (_, i) => i / 32), Array.from({ length: 33 }, () => 0.5), Array.from({ length: 33 }, () => 1)];
const reply: PreviewFilter = { tables, matrix: [1, 0.1, 0, 0, 1, 0, 0.2, 0, 0.8], sharpen: 0.6, glow: 0.35 };
const G: ToolGeometry = { W: 1000, H: 500, s: 0.8, crop: [0, 0, 1, 1], deg: 0, k: 1, fw: 800, fh: 400 };

// The primitives of a filter's markup with their result names, in order.
const steps = (markup: string) =>
	[...markup.matchAll(/<(fe\w+)([^>]*)>/g)].map((m) => {
		const result = m[2].match(/result="(\w+)"/)?.[1];
		return result ? `${m[1]}>${result}` : m[1];
	});
const inputs = (markup: string) => [...markup.matchAll(/ in="(\w+)"/g)].map((m) => m[1]);

describe('pageFilter', () => {
	it('joins the tables and widens the matrix to 4 × 5', () => {
		const f = pageFilter(reply)!;
		expect(f.tables[1]).toBe(Array(33).fill('0.5').join(' '));
		expect(f.tables[0].split(' ')).toHaveLength(33);
		expect(f.matrix).toBe('1 0.1 0 0 0 0 1 0 0 0 0.2 0 0.8 0 0 0 0 0 1 0');
		expect([f.sharpen, f.glow]).toEqual([0.6, 0.35]);
		expect(pageFilter({ ...reply, matrix: null })!.matrix).toBeNull();
		expect(pageFilter(null)).toBeNull();
	});

	it('needs the back end only for tone and colour fields', () => {
		expect(needsTables({ crop: [0, 0, 1, 1], straighten: 3, redeye: [[0.5, 0.5, 0.1, 0.1]] })).toBe(false);
		expect(needsTables({ fill: 0 })).toBe(false);
		expect(needsTables({ effect: 'bw' })).toBe(true);
		expect(needsTables({ temp: -0.2 })).toBe(true);
	});
});

describe('filterChain', () => {
	const radii = blurRadii(G, undefined);
	const input = (c: Partial<ChainInput>): ChainInput => ({ geometry: G, filter: null, redeye: [], retouch: [], ...c });

	it('tone block: unsharp mask, glow, tables, matrix, in that order', () => {
		const chain = filterChain(input({ filter: pageFilter(reply) }), radii);
		expect(steps(chain.markup)).toEqual([
			'feGaussianBlur>blur',
			'feComposite>sharp',
			'feGaussianBlur>glowBlur',
			'feComponentTransfer>glow',
			'feFuncR',
			'feFuncG',
			'feFuncB',
			'feBlend>glowed',
			'feComponentTransfer>toned',
			'feFuncR',
			'feFuncG',
			'feFuncB',
			'feColorMatrix>coloured'
		]);
		expect(chain.markup).toContain('k2="1.6" k3="-0.6"');
		expect(chain.markup).toContain(`tableValues="${pageFilter(reply)!.tables[0]}"`);
		expect(chain.last).toBe('coloured');
		// the sharpen blur: L = 800 px → 0.5; the glow's: 800 / 150
		expect(chain.markup).toContain('stdDeviation="0.5"');
		expect(chain.markup).toContain('stdDeviation="5.333"');
	});

	it('without sharpen or glow only the tables and the matrix', () => {
		const chain = filterChain(input({ filter: pageFilter({ ...reply, sharpen: 0, glow: 0, matrix: null }) }), radii);
		expect(steps(chain.markup).filter((s) => !s.startsWith('feFunc'))).toEqual(['feComponentTransfer>toned']);
		expect(inputs(chain.markup)).toEqual(['SourceGraphic']);
	});

	it('red eye alone: only the red-eye block, and the tone layer uses it', () => {
		const edit = { redeye: [[0.5, 0.5, 0.05, 0.05]] as [number, number, number, number][] };
		const chain = filterChain(input({ redeye: edit.redeye }), radii);
		expect(steps(chain.markup)).toEqual(['feImage>eyes', 'feColorMatrix>gb', 'feBlend>fixed', 'feComposite>fixedEyes', 'feComposite>eyefix']);
		expect(chain.last).toBe('eyefix');
		expect(toneFiltered(null, edit)).toBe(true);
		expect(toneFiltered(null, {})).toBe(false);
	});

	it('retouch blocks chain one after the other after the red-eye block, then the tones', () => {
		const chain = filterChain(
			input({ filter: pageFilter({ ...reply, sharpen: 0, glow: 0 }), redeye: [[0.2, 0.2, 0.01, 0.01]], retouch: [[0.5, 0.5, 0.6, 0.5, 0.02], [0.3, 0.3, 0.3, 0.4, 0.02]] }),
			radii
		);
		expect(inputs(chain.markup)).toEqual(['SourceGraphic', 'SourceGraphic', 'fixed', 'fixedEyes', 'eyefix', 'off0', 'p0', 'touch0', 'off1', 'p1', 'touch1', 'toned']);
		// the source 100 px to the right is brought onto the target
		expect(chain.markup).toContain('<feOffset in="eyefix" dx="-80" dy="0" result="off0"/>');
	});

	it('nothing without a geometry for the masks', () => {
		expect(filterChain(input({ geometry: null, redeye: [[0.2, 0.2, 0.01, 0.01]] }), radii).markup).toBe('');
	});
});

describe('focus', () => {
	it('"edit-out" ends with the focus step; "edit-tone" does not', () => {
		const radii = blurRadii(G, 0.5);
		const filters = previewFilters({ geometry: G, filter: null, redeye: [], retouch: [] }, { kind: 'soft', x: 0.5, y: 0.5, size: 0.5, amount: 0.5 }, radii);
		const [tone, out] = filters.svg.split('<filter').slice(1);
		expect(tone).toContain(`id="${filters.tone}" color-interpolation-filters="sRGB" x="0" y="0" width="1" height="1"`);
		expect(out).toContain(`id="${filters.out}"`);
		expect(tone).not.toContain('feGaussianBlur');
		expect(out).toContain('<feGaussianBlur in="SourceGraphic" edgeMode="duplicate" stdDeviation="2.667"/>');
	});

	it('"soft" with amount 0 still blurs by one pixel; "bw" turns grey; "grad" multiplies by its colour', () => {
		expect(blurRadii(G, 0).focusSigma).toBe(1);
		const bw = previewFilters({ geometry: G, filter: null, redeye: [], retouch: [] }, { kind: 'bw', x: 0.5, y: 0.5, size: 0.5, amount: 0.5 }, blurRadii(G, 0.5)).svg;
		expect(bw).toContain('values="0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0 0 0 1 0"');
		const grad = previewFilters({ geometry: G, filter: null, redeye: [], retouch: [] }, { kind: 'grad', x: 0.5, y: 0.4, size: 0.3, amount: 0.7 }, blurRadii(G, 0.7)).svg;
		expect(grad).toContain('values="1 0 0 0 0 0 0.7 0 0 0 0 0 0.4 0 0 0 0 0 1 0"');
	});

	it('the masks of the focus layer', () => {
		expect(focusLayerStyle({ kind: 'grad', x: 0.5, y: 0.4, size: 0.3, amount: 0.7 }, 800, 400, 'edit-out-1x')).toBe(
			'filter:url(#edit-out-1x);-webkit-mask-image:linear-gradient(to bottom, rgba(0,0,0,0.7) 25%, transparent 55%);mask-image:linear-gradient(to bottom, rgba(0,0,0,0.7) 25%, transparent 55%)'
		);
		expect(focusLayerStyle({ kind: 'soft', x: 0.25, y: 0.5, size: 0.5, amount: 0.5 }, 800, 400, 'edit-out-1x')).toContain('radial-gradient(circle at 25% 50%, transparent 200px, black 400px)');
	});

	it('blur radii grow with the straighten zoom', () => {
		const k = straightenZoom(10, 1000, 500);
		expect(blurRadii({ ...G, deg: 10, k }, 1).focusSigma).toBeCloseTo((800 * k) / 150, 10);
	});
});

describe('filter ids', () => {
	// The window draws without compositing: a layer repaints only when its style changes.
	it('a change of the filters’ content gives them new ids, and the layers’ style follows', () => {
		const radii = blurRadii(G, undefined);
		const at = (saturation: number) =>
			previewFilters({ geometry: G, filter: pageFilter({ ...reply, matrix: [1 + saturation, 0, 0, 0, 1, 0, 0, 0, 1] }), redeye: [], retouch: [] }, null, radii);
		const [a, b, a2] = [at(-1), at(1), at(-1)];
		expect(a.tone).toMatch(/^edit-tone-[0-9a-z]+$/);
		expect(a.out).toBe(a.tone.replace('edit-tone-', 'edit-out-'));
		expect(b.tone).not.toBe(a.tone);
		expect(toneLayerStyle(b.tone)).not.toBe(toneLayerStyle(a.tone));
		expect(a2).toEqual(a);
		const focused = previewFilters({ geometry: G, filter: null, redeye: [], retouch: [] }, { kind: 'soft', x: 0.5, y: 0.5, size: 0.5, amount: 0.5 }, blurRadii(G, 0.5));
		const blurrier = previewFilters({ geometry: G, filter: null, redeye: [], retouch: [] }, { kind: 'soft', x: 0.5, y: 0.5, size: 0.5, amount: 0.9 }, blurRadii(G, 0.9));
		expect(blurrier.out).not.toBe(focused.out);
		expect(toneLayerStyle(a.tone)).toBe(`filter:url(#${a.tone})`);
	});
});

describe('patch offset', () => {
	it('is the target minus the source in frame pixels, after the crop', () => {
		expect(patchOffset({ ...G, crop: [0.5, 0, 1, 1], fw: 400 }, [0.75, 0.5, 0.8, 0.25, 0.02]).map((v) => Math.round(v * 1e6) / 1e6)).toEqual([-40, 100]);
	});
});
