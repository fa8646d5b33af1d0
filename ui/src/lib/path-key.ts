// Path comparison on the page, the same rule as the back end's: names are byte-exact
// and case-sensitive, "/" is the only separator, and one trailing "/" is dropped
// except for the root itself. No case folding, no "\\" rewriting, no Unicode folding.

export function pathKey(path: string): string {
	return path.length > 1 && path.endsWith('/') ? path.slice(0, -1) : path;
}

export function samePath(a: string, b: string): boolean {
	return pathKey(a) === pathKey(b);
}

// True when `path` is `root` or lies inside it, comparing whole components.
export function pathIsWithin(path: string, root: string): boolean {
	const p = pathKey(path);
	const r = pathKey(root);
	if (p === r) return true;
	if (r === '/') return p.startsWith('/');
	return p.length > r.length && p.startsWith(r) && p[r.length] === '/';
}
