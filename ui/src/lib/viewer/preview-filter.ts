// The live edit preview: the back end's small preview filter (tone tables, colour matrix,
// sharpen and glow) turned into the page form, and the two SVG filters the frame's layers
// use: "edit-tone" (red-eye fix, retouch patches, then the tone chain) and "edit-out" (the
// same chain and the focus effect), with the masks of the red-eye and retouch blocks and
// the CSS mask of the focus layer. The page draws every adjustment itself; the back end
// renders nothing for the live view.
//
// Each content of the filters has ids of its own ("edit-tone-" and "edit-out-" followed by
// a digest of the content): WebKitGTK drawing without compositing does not repaint a layer
// whose filter changed behind the same address, so a new content must change the layers'
// style too.
import type { Edit, PreviewFilter } from '$lib/backend-types';
import { pictureToFrame, retouchRadius, type ToolGeometry } from './tool-coords';

export interface PageFilter {
	tables: [string, string, string];
	// the 20 values of a 4 × 5 colour matrix, or null
	matrix: string | null;
	sharpen: number;
	glow: number;
}

// The fields whose presence needs the back end's preview filter.
const TONE_FIELDS = ['contrast', 'color', 'fill', 'highlights', 'shadows', 'temp', 'effect', 'sharpen', 'saturation', 'glow'] as const;

export function needsTables(edit: Edit): boolean {
	const e = edit as Record<string, unknown>;
	return TONE_FIELDS.some((f) => e[f] !== undefined && e[f] !== null && e[f] !== 0);
}

const table = (samples: unknown) => (Array.isArray(samples) ? samples.map((v) => Number(v) || 0).join(' ') : '0 1');

export function pageFilter(f: PreviewFilter | null | undefined): PageFilter | null {
	if (!f || !Array.isArray(f.tables) || f.tables.length !== 3) return null;
	const m = Array.isArray(f.matrix) && f.matrix.length === 9 ? f.matrix.map(Number) : null;
	return {
		tables: [table(f.tables[0]), table(f.tables[1]), table(f.tables[2])],
		matrix: m ? [m[0], m[1], m[2], 0, 0, m[3], m[4], m[5], 0, 0, m[6], m[7], m[8], 0, 0, 0, 0, 0, 1, 0].join(' ') : null,
		sharpen: Number(f.sharpen) || 0,
		glow: Number(f.glow) || 0
	};
}

export type FocusKind = 'soft' | 'bw' | 'grad';
export interface Focus {
	kind: FocusKind;
	x: number;
	y: number;
	size: number;
	amount: number;
	color?: [number, number, number];
}

export const FOCUS_GRAD_COLOR: [number, number, number] = [1, 0.7, 0.4];

export function defaultFocus(kind: FocusKind): Focus {
	return kind === 'grad' ? { kind, x: 0.5, y: 0.4, size: 0.3, amount: 0.7 } : { kind, x: 0.5, y: 0.5, size: 0.5, amount: 0.5 };
}

export function readFocus(value: unknown): Focus | null {
	if (!value || typeof value !== 'object') return null;
	const f = value as Record<string, unknown>;
	if (f.kind !== 'soft' && f.kind !== 'bw' && f.kind !== 'grad') return null;
	const n = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
	const color = Array.isArray(f.color) && f.color.length === 3 ? (f.color.map(Number) as [number, number, number]) : undefined;
	return { kind: f.kind, x: n(f.x, 0.5), y: n(f.y, 0.5), size: n(f.size, 0.5), amount: n(f.amount, 0), ...(color ? { color } : {}) };
}

export interface Radii {
	sigma: number;
	glowSigma: number;
	focusSigma: number;
}

export function blurRadii(g: Pick<ToolGeometry, 'W' | 'H' | 's' | 'deg' | 'k'>, focusAmount: number | undefined): Radii {
	const L = Math.max(g.W, g.H) * g.s * (g.deg !== 0 ? g.k : 1);
	return { sigma: Math.max(0.5, L / 2000), glowSigma: Math.max(1, L / 150), focusSigma: Math.max(1, (L * (focusAmount ?? 0)) / 150) };
}

const attr = (v: string | number) =>
	String(v).replaceAll('&', '&amp;').replaceAll('"', '&quot;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
const fmt = (v: number) => String(Math.round(v * 1000) / 1000);
const svgData = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

// The red-eye mask: white ellipses in frame pixels over the shown part of the picture.
export function redEyeMask(g: ToolGeometry, entries: readonly (readonly number[])[]): string {
	const bx = -g.crop[0] * g.W * g.s;
	const by = -g.crop[1] * g.H * g.s;
	const bw = g.W * g.s;
	const bh = g.H * g.s;
	const ellipses = entries
		.map(([x, y, rx, ry]) => `<ellipse cx="${fmt(bx + x * bw)}" cy="${fmt(by + y * bh)}" rx="${fmt(rx * bw)}" ry="${fmt(ry * bh)}" fill="white"/>`)
		.join('');
	const cx = bx + bw / 2;
	const cy = by + bh / 2;
	const turn = g.deg !== 0 ? ` transform="translate(${fmt(cx)} ${fmt(cy)}) rotate(${fmt(g.deg)}) scale(${fmt(g.k)}) translate(${fmt(-cx)} ${fmt(-cy)})"` : '';
	return svgData(`<svg xmlns="http://www.w3.org/2000/svg" width="${fmt(g.fw)}" height="${fmt(g.fh)}"><g${turn}>${ellipses}</g></svg>`);
}

// The patch mask of one retouch entry: a soft disc at the target.
export function patchMask(g: ToolGeometry, entry: readonly number[]): string {
	const [u, v] = pictureToFrame(g, entry[0], entry[1]);
	const r = retouchRadius(g, entry[4]);
	return svgData(
		`<svg xmlns="http://www.w3.org/2000/svg" width="${fmt(g.fw)}" height="${fmt(g.fh)}"><defs><radialGradient id="p"><stop offset="0.6" stop-color="white" stop-opacity="1"/><stop offset="1" stop-color="white" stop-opacity="0"/></radialGradient></defs><circle cx="${fmt(u * g.fw)}" cy="${fmt(v * g.fh)}" r="${fmt(r)}" fill="url(#p)"/></svg>`
	);
}

// The offset that brings the source of a retouch entry onto its target, in frame pixels.
export function patchOffset(g: ToolGeometry, entry: readonly number[]): [number, number] {
	const [tu, tv] = pictureToFrame(g, entry[0], entry[1]);
	const [su, sv] = pictureToFrame(g, entry[2], entry[3]);
	return [(tu - su) * g.fw, (tv - sv) * g.fh];
}

export interface ChainInput {
	geometry: ToolGeometry | null;
	filter: PageFilter | null;
	redeye: number[][];
	retouch: number[][];
}

// The primitives shared by both filters, and the name of their last result.
export function filterChain(c: ChainInput, radii: Radii): { markup: string; last: string } {
	const g = c.geometry;
	let out = '';
	let last = 'SourceGraphic';
	if (g && c.redeye.length > 0) {
		out +=
			`<feImage x="0" y="0" width="${fmt(g.fw)}" height="${fmt(g.fh)}" preserveAspectRatio="none" href="${attr(redEyeMask(g, c.redeye))}" result="eyes"/>` +
			`<feColorMatrix in="SourceGraphic" type="matrix" values="0 0.5 0.5 0 0 0 0 0 0 1 0 0 0 0 1 0 0 0 1 0" result="gb"/>` +
			`<feBlend in="SourceGraphic" in2="gb" mode="darken" result="fixed"/>` +
			`<feComposite in="fixed" in2="eyes" operator="in" result="fixedEyes"/>` +
			`<feComposite in="fixedEyes" in2="SourceGraphic" operator="over" result="eyefix"/>`;
		last = 'eyefix';
	}
	if (g) {
		c.retouch.forEach((entry, n) => {
			const input = last;
			const [dx, dy] = patchOffset(g, entry);
			out +=
				`<feOffset in="${input}" dx="${fmt(dx)}" dy="${fmt(dy)}" result="off${n}"/>` +
				`<feImage x="0" y="0" width="${fmt(g.fw)}" height="${fmt(g.fh)}" preserveAspectRatio="none" href="${attr(patchMask(g, entry))}" result="m${n}"/>` +
				`<feComposite in="off${n}" in2="m${n}" operator="in" result="p${n}"/>` +
				`<feComposite in="p${n}" in2="${input}" operator="over" result="touch${n}"/>`;
			last = `touch${n}`;
		});
	}
	const f = c.filter;
	if (f) {
		const x = last;
		let prev = x;
		if (f.sharpen !== 0) {
			out +=
				`<feGaussianBlur in="${x}" edgeMode="duplicate" stdDeviation="${fmt(radii.sigma)}" result="blur"/>` +
				`<feComposite in="${x}" in2="blur" operator="arithmetic" k1="0" k2="${fmt(1 + f.sharpen)}" k3="${fmt(-f.sharpen)}" k4="0" result="sharp"/>`;
			prev = 'sharp';
		}
		if (f.glow !== 0) {
			out +=
				`<feGaussianBlur in="${x}" edgeMode="duplicate" stdDeviation="${fmt(radii.glowSigma)}" result="glowBlur"/>` +
				`<feComponentTransfer in="glowBlur" result="glow"><feFuncR type="linear" slope="${fmt(f.glow)}"/><feFuncG type="linear" slope="${fmt(f.glow)}"/><feFuncB type="linear" slope="${fmt(f.glow)}"/></feComponentTransfer>` +
				`<feBlend in="${prev}" in2="glow" mode="screen" result="glowed"/>`;
			prev = 'glowed';
		}
		out +=
			`<feComponentTransfer in="${prev}" result="toned"><feFuncR type="table" tableValues="${attr(f.tables[0])}"/><feFuncG type="table" tableValues="${attr(f.tables[1])}"/><feFuncB type="table" tableValues="${attr(f.tables[2])}"/></feComponentTransfer>`;
		prev = 'toned';
		if (f.matrix) {
			out += `<feColorMatrix in="toned" type="matrix" values="${attr(f.matrix)}" result="coloured"/>`;
			prev = 'coloured';
		}
		last = prev;
	}
	return { markup: out, last };
}

export function focusStep(focus: Focus, input: string, radii: Radii): string {
	if (focus.kind === 'soft') return `<feGaussianBlur in="${input}" edgeMode="duplicate" stdDeviation="${fmt(radii.focusSigma)}"/>`;
	if (focus.kind === 'bw') return `<feColorMatrix in="${input}" type="matrix" values="0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0 0 0 1 0"/>`;
	const [r, g, b] = focus.color ?? FOCUS_GRAD_COLOR;
	return `<feColorMatrix in="${input}" type="matrix" values="${fmt(r)} 0 0 0 0 0 ${fmt(g)} 0 0 0 0 0 ${fmt(b)} 0 0 0 0 0 1 0"/>`;
}

// FNV-1a of the text, in base 36: the digest that names a filter content.
function digest(text: string): string {
	let h = 0x811c9dc5;
	for (let i = 0; i < text.length; i++) {
		h ^= text.charCodeAt(i);
		h = Math.imul(h, 0x01000193) >>> 0;
	}
	return h.toString(36);
}

export interface PreviewFilters {
	// the hidden SVG with both filters, as markup
	svg: string;
	// the ids of "edit-tone" and "edit-out" for this content
	tone: string;
	out: string;
}

export function previewFilters(c: ChainInput, focus: Focus | null, radii: Radii): PreviewFilters {
	const chain = filterChain(c, radii);
	const out = focus ? focusStep(focus, chain.last, radii) : '';
	const name = digest(`${chain.markup}|${out}`);
	const ids = { tone: `edit-tone-${name}`, out: `edit-out-${name}` };
	const open = (id: string) => `<filter id="${id}" color-interpolation-filters="sRGB" x="0" y="0" width="1" height="1">`;
	const svg =
		`<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0" style="position:absolute" aria-hidden="true"><defs>` +
		`${open(ids.tone)}${chain.markup}</filter>${open(ids.out)}${chain.markup}${out}</filter></defs></svg>`;
	return { svg, ...ids };
}

// Whether the tone layer takes "edit-tone".
export function toneFiltered(filter: PageFilter | null, edit: Edit): boolean {
	return filter !== null || (edit.redeye?.length ?? 0) > 0 || (edit.retouch?.length ?? 0) > 0;
}

// The style of the tone layer: the "edit-tone" filter of that id.
export function toneLayerStyle(toneId: string): string {
	return `filter:url(#${toneId})`;
}

// The style of the focus layer: the "edit-out" filter of that id shown through the focus mask.
export function focusLayerStyle(focus: Focus, fw: number, fh: number, outId: string): string {
	let mask: string;
	if (focus.kind === 'grad') {
		mask = `linear-gradient(to bottom, rgba(0,0,0,${fmt(focus.amount)}) ${fmt((focus.y - focus.size / 2) * 100)}%, transparent ${fmt((focus.y + focus.size / 2) * 100)}%)`;
	} else {
		const t = focus.size * Math.max(fw, fh);
		mask = `radial-gradient(circle at ${fmt(focus.x * 100)}% ${fmt(focus.y * 100)}%, transparent ${fmt(t / 2)}px, black ${fmt(t)}px)`;
	}
	return `filter:url(#${outId});-webkit-mask-image:${mask};mask-image:${mask}`;
}
