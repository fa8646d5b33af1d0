// The grid reply as bytes: header length, padding, records, and replies that are refused.
import { describe, expect, it } from 'vitest';
import { colorHex, decodeGridReply, flagColor, flagEdited, flagQuarterTurns, flagRating, flagStarred, flagVideo, rotationOfId } from './grid-reply';
import { encodeGridReply } from './grid-fixture';

function bytes(list: number[]): ArrayBuffer {
	return new Uint8Array(list).buffer;
}

describe('decodeGridReply', () => {
	it('reads the empty reply of eight bytes', () => {
		const g = decodeGridReply(bytes([2, 0, 0, 0, 0x5b, 0x5d, 0, 0]));
		expect(g.groups).toEqual([]);
		expect(g.ids.length).toBe(0);
	});

	it.each([0, 1, 2, 3, 4])('pads a header of %i extra bytes to the next multiple of 4', (extra) => {
		const name = 'x'.repeat(extra);
		const text = new TextEncoder().encode(JSON.stringify([{ id: 1, name, count: 1, taken_at: null, first_index: 0 }]));
		const m = text.length;
		const recordsAt = Math.ceil((4 + m) / 4) * 4;
		const buffer = new ArrayBuffer(recordsAt + 12);
		const view = new DataView(buffer);
		view.setUint32(0, m, true);
		new Uint8Array(buffer, 4, m).set(text);
		view.setUint32(recordsAt, 4242, true);
		view.setFloat32(recordsAt + 4, 1.5, true);
		view.setUint32(recordsAt + 8, 0xaf123456, true);
		const g = decodeGridReply(buffer);
		expect(g.groups[0].name).toBe(name);
		expect([...g.ids]).toEqual([4242]);
		expect([...g.aspects]).toEqual([1.5]);
		expect([...g.flags]).toEqual([0xaf123456]);
	});

	it('keeps the folder groups and the three arrays in display order', () => {
		const groups = [
			{ id: 7, name: 'Trip', count: 2, taken_at: 1000, first_index: 0 },
			{ id: 9, name: '旅行', count: 1, taken_at: null, first_index: 2 }
		];
		const items = [
			{ id: 1, aspect: 4 / 3, flags: 0x808080 },
			{ id: 2, aspect: 0.75, flags: 1 << 24 },
			{ id: 3, aspect: 1, flags: (3 << 29) | (1 << 25) }
		];
		const g = decodeGridReply(encodeGridReply(groups, items));
		expect(g.groups).toEqual(groups);
		expect([...g.ids]).toEqual([1, 2, 3]);
		expect(g.aspects[0]).toBeCloseTo(1.3333334, 6);
		expect([...g.flags]).toEqual(items.map((i) => i.flags >>> 0));
	});

	it.each([
		{ what: 'shorter than the length field', buffer: bytes([2, 0]), message: /2 bytes long/ },
		{ what: 'a header running past the end', buffer: bytes([9, 0, 0, 0, 0x5b, 0x5d]), message: /runs past the end/ },
		{ what: 'records that are not whole', buffer: bytes([2, 0, 0, 0, 0x5b, 0x5d, 0, 0, 1, 2, 3]), message: /whole number of records/ },
		{ what: 'a header that is not an array', buffer: bytes([2, 0, 0, 0, 0x7b, 0x7d, 0, 0]), message: /not a JSON array/ },
		{ what: 'a header that is not UTF-8', buffer: bytes([2, 0, 0, 0, 0xff, 0xfe, 0, 0]), message: /not UTF-8 JSON/ },
		{ what: 'a group without a count', buffer: encodeGridReply([{ id: 1 } as never], []), message: /lacks its id or count/ }
	])('refuses $what with a clear error', ({ buffer, message }) => {
		expect(() => decodeGridReply(buffer)).toThrow(message);
	});
});

describe('GridFlags', () => {
	it.each([
		{ flags: 0xaf123456, color: 0x123456, video: true, starred: true, turns: 3, edited: false, rating: 5, hex: '#123456' },
		{ flags: 0x10000000 | 0x0000ff, color: 0xff, video: false, starred: false, turns: 0, edited: true, rating: 0, hex: '#0000ff' },
		{ flags: (2 << 29) | (1 << 25) | (1 << 26), color: 0, video: false, starred: true, turns: 1, edited: false, rating: 2, hex: '#000000' }
	])('reads $flags', ({ flags, color, video, starred, turns, edited, rating, hex }) => {
		expect(flagColor(flags)).toBe(color);
		expect(flagVideo(flags)).toBe(video);
		expect(flagStarred(flags)).toBe(starred);
		expect(flagQuarterTurns(flags)).toBe(turns);
		expect(flagEdited(flags)).toBe(edited);
		expect(flagRating(flags)).toBe(rating);
		expect(colorHex(flags)).toBe(hex);
	});
});

describe('rotationOfId', () => {
	const grid = { ids: Uint32Array.from([5, 6, 7]), flags: Uint32Array.from([0, 1 << 26, 3 << 26]) };
	it.each([
		[5, 0],
		[6, 90],
		[7, 270],
		[8, 0],
		[undefined, 0]
	])('id %s is turned %i degrees', (id, degrees) => {
		expect(rotationOfId(grid, id)).toBe(degrees);
	});
});
