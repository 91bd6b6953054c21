"""Calls of the output-job API, shared by the job tests."""
import json
import os
import urllib.parse

EXPIRED = "this conversion was cancelled or has expired. Please try again"


def start(srv, conn=None, **body):
    r = srv.post("/api/job/start", json.dumps(body).encode(), conn=conn)
    assert r.status == 200, r.body
    return r.json()["job"]


def add(srv, job, name, data, conn=None, headers=None):
    path = "/api/job/add?" + urllib.parse.urlencode({"job": job, "name": name})
    return srv.post(path, data, conn=conn, headers=headers)


def finish(srv, job, conn=None):
    return srv.post("/api/job/finish?" + urllib.parse.urlencode({"job": job}), conn=conn)


def abort(srv, job, conn=None):
    return srv.post("/api/job/abort?" + urllib.parse.urlencode({"job": job}), conn=conn)


def staging(srv):
    """The staging folders in the server's temp folder, as full paths."""
    return [os.path.join(srv.tmp, n) for n in srv.work_folders() if n.startswith("pagevane-job-")]


def tree(folder):
    """Every file and folder under folder, relative, sorted."""
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        for n in dirnames + filenames:
            found.append(os.path.relpath(os.path.join(dirpath, n), folder))
    return sorted(found)
