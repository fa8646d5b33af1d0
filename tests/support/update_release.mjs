// A release server for the updater's end-to-end tests, made at test time: the build
// installed into a folder of its own as a release tree (the install target plus the
// release marker), a "newer" release archive of the same build made by the packaging
// script, a throw-away certificate authority, a minisign key, and the local HTTPS test
// server (tests/support/http_test_server.py) answering for a test host name.
import { execFileSync, spawn } from 'node:child_process';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { arch } from 'node:os';
import { join } from 'node:path';
import { repo } from './program.mjs';

export const updateHost = 'updates.kestil.test';
const x64 = arch() === 'x64';
export const manifestPath = `/updates/stable/linux-${x64 ? 'x64' : 'arm64'}/latest.json`;
const platformKey = `linux-${x64 ? 'x86_64' : 'aarch64'}-tar`;

// A minisign key pair: the base64 form of the public-key file (what ORMELA_UPDATE_PUBKEY
// holds) and signatures over the BLAKE2b-512 hash of the data, as a manifest carries them.
export function minisignKey() {
	const { publicKey, privateKey } = generateKeyPairSync('ed25519');
	const keyId = randomBytes(8);
	const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
	const keyLine = Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64');
	const file = `untrusted comment: minisign public key ${keyId.toString('hex').toUpperCase()}\n${keyLine}\n`;
	return {
		pubkey: Buffer.from(file).toString('base64'),
		signature(data, trustedComment) {
			const hash = createHash('blake2b512').update(data).digest();
			const sig = sign(null, hash, privateKey);
			const global = sign(null, Buffer.concat([sig, Buffer.from(trustedComment)]), privateKey);
			const sigLine = Buffer.concat([Buffer.from('ED'), keyId, sig]).toString('base64');
			const text = `untrusted comment: signature from minisign secret key\n${sigLine}\n` +
				`trusted comment: ${trustedComment}\n${global.toString('base64')}\n`;
			return Buffer.from(text).toString('base64');
		}
	};
}

function openssl(args) {
	execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// An authority and a certificate for the test host, in `dir`.
export function testCa(dir) {
	const ca = { cert: join(dir, 'ca.pem'), serverCert: join(dir, 'server.pem'), serverKey: join(dir, 'server.key') };
	writeFileSync(join(dir, 'server.ext'),
		`subjectAltName=DNS:${updateHost},IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
	const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
	openssl(['req', '-x509', ...ec, '-keyout', join(dir, 'ca.key'), '-out', ca.cert, '-days', '2', '-subj', '/CN=Kestil Test CA']);
	openssl(['req', ...ec, '-keyout', ca.serverKey, '-out', join(dir, 'server.csr'), '-subj', `/CN=${updateHost}`]);
	openssl(['x509', '-req', '-in', join(dir, 'server.csr'), '-CA', ca.cert, '-CAkey', join(dir, 'ca.key'),
		'-CAcreateserial', '-out', ca.serverCert, '-days', '2', '-extfile', join(dir, 'server.ext')]);
	return ca;
}

// The scriptable HTTPS server; `routes` as its usage text describes them.
export async function startReleaseServer(dir, ca) {
	mkdirSync(dir, { recursive: true });
	const routesFile = join(dir, 'routes.json');
	writeFileSync(routesFile, '{}');
	const child = spawn('python3', [join(repo, 'tests', 'support', 'http_test_server.py'), routesFile,
		join(dir, 'requests.log'), ca.serverCert, ca.serverKey], { stdio: ['ignore', 'pipe', 'inherit'] });
	const port = await new Promise((res, rej) => {
		let out = '';
		child.stdout.setEncoding('utf8');
		child.stdout.on('data', (c) => {
			out += c;
			const m = out.match(/PORT (\d+)/);
			if (m) res(Number(m[1]));
		});
		child.on('exit', (code) => rej(new Error(`the test server ended with ${code}`)));
	});
	return {
		port,
		setRoutes(routes) {
			writeFileSync(`${routesFile}.tmp`, JSON.stringify(routes));
			execFileSync('mv', [`${routesFile}.tmp`, routesFile]);
		},
		stop() {
			child.kill('SIGKILL');
		}
	};
}

// The manifest offering `version` at /pkg/<archive name>, and the route that serves the archive.
export function releaseRoutes({ version, archive, signature, notes = 'New things', chunk = 262144, delayMs = 20 }) {
	const name = archive.split('/').pop();
	const url = `https://${updateHost}/pkg/${name}`;
	return {
		[manifestPath]: { body: JSON.stringify({ version, notes, platforms: { [platformKey]: { url, signature } } }) },
		[`/pkg/${name}`]: { body_file: archive, chunk, delay_ms: delayMs }
	};
}

// The build installed into `root` by the install target, marked as release `version`.
export function installRelease(buildDir, root, version) {
	execFileSync('cmake', ['--install', buildDir, '--prefix', root], { stdio: ['ignore', 'ignore', 'pipe'] });
	mkdirSync(join(root, 'share', 'kestil'), { recursive: true });
	writeFileSync(join(root, 'share', 'kestil', 'release-version'), `${version}\n`);
}

// The release archive of the build as `version`, made by the packaging script; its path.
export function packageRelease(buildDir, version, outDir) {
	return execFileSync(join(repo, 'scripts', 'package-release.sh'), [buildDir, version, outDir], { encoding: 'utf8' }).trim();
}

export function freePort() {
	return new Promise((res) => {
		const s = createServer();
		s.listen(0, '127.0.0.1', () => {
			const { port } = s.address();
			s.close(() => res(port));
		});
	});
}

// The environment that points the installed program's updater at the test server (test mode).
export function updaterEnv({ ca, server, key }) {
	return {
		ORMELA_UPDATE_HOST: updateHost,
		ORMELA_UPDATE_PUBKEY: key.pubkey,
		ORMELA_UPDATE_CA_FILE: ca.cert,
		ORMELA_UPDATE_PORT: String(server.port)
	};
}

// Process ids of programs running from `executable` whose arguments hold `arg`.
export function processesOf(executable, arg) {
	const found = [];
	for (const name of readdirSync('/proc')) {
		if (!/^\d+$/.test(name)) continue;
		try {
			if (readlinkSync(`/proc/${name}/exe`) !== executable) continue;
			const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
			if (args.includes(arg)) found.push(Number(name));
		} catch {
			// gone meanwhile, or not ours to read
		}
	}
	return found;
}

export function running(pid) {
	try {
		const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
		return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
	} catch {
		return false;
	}
}
