// How the page changes its own copy of an item's grid flags once a star, rating or
// rotation command has succeeded, so that the grid, the tray and the viewer follow at
// once without fetching the grid again. The bit layout is the grid reply's (grid-reply.ts).
import { flagQuarterTurns, flagRating } from './grid-reply';

// Every bit but the star (25) and the rating (29-31).
export const RATING_KEEP_MASK = 0x1dffffff;
// Every bit but the quarter turns (26-27).
export const TURNS_KEEP_MASK = 0xf3ffffff;

// The rating r in bits 29-31, and the star bit set exactly when r > 0.
export function withRating(flags: number, rating: number): number {
	return ((flags & RATING_KEEP_MASK) | (rating << 29) | (rating > 0 ? 1 << 25 : 0)) >>> 0;
}

// The rating an item takes when the star is set (at least 1) or cleared (0).
export function starredRating(flags: number, star: boolean): number {
	return star ? Math.max(flagRating(flags), 1) : 0;
}

// The item's rotation in degrees after a turn by delta (a multiple of 90), in 0..270.
export function rotatedDegrees(flags: number, delta: number): number {
	return (((flagQuarterTurns(flags) * 90 + delta) % 360) + 360) % 360;
}

export function withRotation(flags: number, degrees: number): number {
	return ((flags & TURNS_KEEP_MASK) | (((degrees / 90) & 3) << 26)) >>> 0;
}
