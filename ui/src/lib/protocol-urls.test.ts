// The URL forms of the picture protocols and the event stream, where the token rides in
// them, and the revision rule of thumbnails.
import { afterEach, describe, expect, it } from 'vitest';
import {
	eventsUrl,
	faceUrl,
	gridThumbUrl,
	mediaUrl,
	previewFrameUrl,
	printUrl,
	resourceUrl,
	slideshowPhotoUrl,
	spriteUrl,
	ThumbRevisions,
	thumbUrl,
	setAddressToken,
	viewerPhotoBound
} from './protocol-urls';

describe('resourceUrl', () => {
	it('percent-encodes the path text', () => {
		expect(resourceUrl('thumb', 'e12')).toBe('/thumb/e12');
		expect(resourceUrl('media', 'a/b c')).toBe('/media/a%2Fb%20c');
	});
});

// <img>, <video> and EventSource cannot send the token header, and no cookie carries it:
// each address holds it in its path, before the protocol.
describe('the token in the address', () => {
	afterEach(() => setAddressToken(null));

	it('prefixes every protocol address with /t/<token> once the page has its token', () => {
		setAddressToken('tok-123');
		expect([thumbUrl(42), gridThumbUrl(42, true, 2), previewFrameUrl(7), spriteUrl(7, 1), mediaUrl(9, 2560), faceUrl(3)]).toEqual([
			'/t/tok-123/thumb/42',
			'/t/tok-123/thumb/e42?v=2',
			'/t/tok-123/thumb/p7',
			'/t/tok-123/thumb/s7?v=1',
			'/t/tok-123/media/9?max=2560',
			'/t/tok-123/face/3'
		]);
		expect(slideshowPhotoUrl(5)).toBe('/t/tok-123/print/5?target=2048&preview=0&full=1&l8=0');
		expect(resourceUrl('media', 'a/b')).toBe('/t/tok-123/media/a%2Fb');
	});

	it('builds the event stream address from the token it is given', () => {
		expect(eventsUrl('tok-123')).toBe('/t/tok-123/__events');
		expect(eventsUrl(null)).toBe('/__events');
	});
});

describe('protocol URLs', () => {
	it.each([
		['plain thumbnail', thumbUrl(42), '/thumb/42'],
		['grid cell, not edited, never refreshed', gridThumbUrl(42, false, 0), '/thumb/42'],
		['grid cell of an edited photo', gridThumbUrl(42, true, 0), '/thumb/e42'],
		['grid cell refreshed twice', gridThumbUrl(42, true, 2), '/thumb/e42?v=2'],
		['preview frame of a video being imported', previewFrameUrl(7), '/thumb/p7'],
		['sprite, never refreshed', spriteUrl(7, 0), '/thumb/s7'],
		['sprite refreshed once', spriteUrl(7, 1), '/thumb/s7?v=1'],
		['video as served', mediaUrl(9), '/media/9'],
		['photo with a bound', mediaUrl(9, 2560), '/media/9?max=2560'],
		['photo with a fractional bound rounds up', mediaUrl(9, 1919.2), '/media/9?max=1920'],
		['slideshow photo', slideshowPhotoUrl(5), '/print/5?target=2048&preview=0&full=1&l8=0'],
		['face crop', faceUrl(3), '/face/3'],
		['a 64-bit id above 2^32', thumbUrl(2 ** 40), `/thumb/${2 ** 40}`]
	])('%s', (_case, url, expected) => {
		expect(url).toBe(expected);
	});

	it('keeps the print query keys in the order target, mode, preview, full, l8, v', () => {
		const url = printUrl(11, { v: 3, l8: true, full: false, preview: true, mode: 'fit', target: 1200 });
		expect(url).toBe('/print/11?target=1200&mode=fit&preview=1&full=0&l8=1&v=3');
	});

	it('bounds viewer photos by the larger window side in device pixels, rounded up', () => {
		expect(viewerPhotoBound(1280, 720, 1.5)).toBe(1920);
		expect(viewerPhotoBound(500, 801, 1.25)).toBe(1002);
	});
});

describe('ThumbRevisions', () => {
	it('asks for a thumbnail refreshed twice with v 1 and then v 2, and for one never refreshed without a query', () => {
		const revisions = new ThumbRevisions();
		const urls: string[] = [];
		revisions.bump([1]);
		urls.push(gridThumbUrl(1, false, revisions.of(1)));
		revisions.bump([1, 1 + 1]);
		urls.push(gridThumbUrl(1, false, revisions.of(1)));
		expect(urls).toEqual(['/thumb/1?v=1', '/thumb/1?v=2']);
		expect(gridThumbUrl(3, false, revisions.of(3))).toBe('/thumb/3');
		expect(revisions.of(2)).toBe(1);
	});
});
