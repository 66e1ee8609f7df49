# SPDX-License-Identifier: MIT
# The fastastub image: the static program at /usr/bin/fastastub and its
# licence, with the tool as its entry point; no shell and no C library, but
# a /tmp (mode 1777) and passwd and group files with root and the unprivileged
# user 65532 (nonroot), as programs and engines expect of any image.
# packaging/image/Containerfile.shell makes the image for workflow engines. Build the static program first, then the image, e.g. for amd64:
#   cmake --workflow --preset portable
#   podman build --build-arg VERSION=1.2.0 -t fastastub:1.2.0 .
# For another CPU, build its portable preset and name its program and
# platform:
#   podman build --platform linux/arm64 \
#       --build-arg PROGRAM=build/portable-arm64/src/fastastub -t fastastub:arm64 .
# packaging/release builds the released image from this file for a platform
# per portable build (nine), with the stripped programs of the archives.
FROM scratch

# The program to take, relative to the top of the tree.
ARG PROGRAM=build/portable/src/fastastub
# What the labels say: the summary, the version, the commit, and the
# release date (RFC 3339); packaging/release takes them from the build.
ARG DESCRIPTION=""
ARG VERSION=""
ARG REVISION=""
ARG CREATED=""

# git keeps no empty folder, nor the sticky bit: /tmp comes as a one-folder
# tar (tar --mode=1777 --owner=0 --group=0 -cf - tmp | gzip -9n).
ADD packaging/image/tmp.tar.gz /
COPY --chmod=644 packaging/image/passwd packaging/image/group /etc/
COPY --chmod=755 ${PROGRAM} /usr/bin/fastastub
COPY --chmod=644 LICENSE /usr/share/licenses/fastastub/LICENSE

LABEL org.opencontainers.image.title="fastastub" \
      org.opencontainers.image.description="${DESCRIPTION}" \
      org.opencontainers.image.version="${VERSION}" \
      org.opencontainers.image.revision="${REVISION}" \
      org.opencontainers.image.licenses="MIT" \
      org.opencontainers.image.created="${CREATED}"

ENTRYPOINT ["/usr/bin/fastastub"]
