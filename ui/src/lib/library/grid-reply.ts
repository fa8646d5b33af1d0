// The grid command's binary reply as the page reads it: a little-endian length, the
// folder groups as JSON, padding to a multiple of 4, then one 12-byte record per item
// (id, aspect, flags). The items become three parallel typed arrays in display order.

export interface FolderGroup {
	id: number;
	name: string;
	count: number;
	taken_at: number | null;
	first_index?: number;
}

export interface DecodedGrid {
	groups: FolderGroup[];
	ids: Uint32Array;
	aspects: Float32Array;
	flags: Uint32Array;
}

export const RECORD_BYTES = 12;

export function emptyGrid(): DecodedGrid {
	return { groups: [], ids: new Uint32Array(0), aspects: new Float32Array(0), flags: new Uint32Array(0) };
}

function fail(what: string): never {
	throw new Error(`the grid reply cannot be read: ${what}`);
}

function readGroups(json: unknown): FolderGroup[] {
	if (!Array.isArray(json)) fail('its folder list is not a JSON array');
	return json.map((g, i) => {
		if (!g || typeof g !== 'object') fail(`folder group ${i} is not an object`);
		const r = g as Record<string, unknown>;
		if (typeof r.id !== 'number' || typeof r.count !== 'number') fail(`folder group ${i} lacks its id or count`);
		const group: FolderGroup = {
			id: r.id,
			name: typeof r.name === 'string' ? r.name : '',
			count: r.count,
			taken_at: typeof r.taken_at === 'number' ? r.taken_at : null
		};
		if (typeof r.first_index === 'number') group.first_index = r.first_index;
		return group;
	});
}

// A reply that does not have this shape is refused as a whole: nothing partial is shown.
export function decodeGridReply(buffer: ArrayBuffer): DecodedGrid {
	if (!(buffer instanceof ArrayBuffer)) fail('it is not binary');
	if (buffer.byteLength < 4) fail(`it is ${buffer.byteLength} bytes long`);
	const view = new DataView(buffer);
	const m = view.getUint32(0, true);
	if (4 + m > buffer.byteLength) fail(`its folder list of ${m} bytes runs past the end`);
	let json: unknown;
	try {
		json = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(buffer, 4, m)));
	} catch (e) {
		fail(`its folder list is not UTF-8 JSON (${String(e)})`);
	}
	const groups = readGroups(json);
	const start = Math.ceil((4 + m) / 4) * 4;
	const rest = Math.max(0, buffer.byteLength - start);
	if (rest % RECORD_BYTES !== 0) fail(`${rest} bytes of records are not a whole number of records`);
	const n = rest / RECORD_BYTES;
	const ids = new Uint32Array(n);
	const aspects = new Float32Array(n);
	const flags = new Uint32Array(n);
	for (let i = 0, o = start; i < n; i++, o += RECORD_BYTES) {
		ids[i] = view.getUint32(o, true);
		aspects[i] = view.getFloat32(o + 4, true);
		flags[i] = view.getUint32(o + 8, true);
	}
	return { groups, ids, aspects, flags };
}

// The bits of a GridFlags word that the page reads.
export const flagColor = (f: number): number => f & 0xffffff;
export const flagVideo = (f: number): boolean => ((f >>> 24) & 1) === 1;
export const flagStarred = (f: number): boolean => ((f >>> 25) & 1) === 1;
export const flagQuarterTurns = (f: number): number => (f >>> 26) & 3;

// The stored turn of a listed item in degrees (0 for an id the grid does not list).
export function rotationOfId(grid: { ids: ArrayLike<number> & { indexOf(id: number): number }; flags: ArrayLike<number> }, id: number | undefined): number {
	const p = id === undefined ? -1 : grid.ids.indexOf(id);
	return p >= 0 ? flagQuarterTurns(grid.flags[p]) * 90 : 0;
}
export const flagEdited = (f: number): boolean => ((f >>> 28) & 1) === 1;
export const flagRating = (f: number): number => f >>> 29;

export function colorHex(f: number): string {
	return `#${flagColor(f).toString(16).padStart(6, '0')}`;
}
